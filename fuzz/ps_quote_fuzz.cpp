// `ps_single_quoted` (input: any bytes), placed between single quotes as a
// script does. Read the way PowerShell reads a single-quoted string (the
// apostrophe and U+2018 to U+201B all quote, and two in a row stand for
// one), the string ends at the closing quote and holds the input.
#include "harness/harness.hpp"
#include "ps_quote.hpp"

#include <string>

namespace {

bool quote_char(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const std::string script = "'" + ps_single_quoted(text) + "'";
  const std::u32string cps = fuzz::utf8_decode(script);
  std::u32string read;
  size_t i = 1;
  for (; i < cps.size(); ++i) {
    if (!quote_char(cps[i])) {
      read += cps[i];
      continue;
    }
    if (i + 1 < cps.size() && quote_char(cps[i + 1])) {
      read += cps[i];
      ++i;
      continue;
    }
    break;  // the closing quote
  }
  fuzz::check(i + 1 == cps.size(), "a string that ends before its closing quote", script);
  fuzz::check(read == fuzz::utf8_decode(text), "a quoted string that stands for other text", script);
  return 0;
}
