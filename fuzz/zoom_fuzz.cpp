// The zoom file (input: the file's text). A factor read is finite and in
// range, its file text reads back to within the four decimals written, and
// white space around the text changes nothing. For printable ASCII without
// spaces the answer matches a plain decimal-number grammar and strtod.
#include "harness/harness.hpp"
#include "zoom.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, whole text.
bool decimal_number(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const bool whole = digits();
  bool frac = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits();
  }
  if (!whole && !frac) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const auto z = parse_zoom(text);
  const auto padded = parse_zoom(" \t\r\n" + std::string(text) + "\n \t");
  fuzz::check(z == padded, "white space around the text changed the factor", text);
  if (printable_ascii(text) && !text.empty()) {
    std::optional<double> expected;
    if (decimal_number(text)) {
      const double v = std::strtod(std::string(text).c_str(), nullptr);
      if (std::isfinite(v) && v >= kMinZoom && v <= kMaxZoom) expected = v;
    }
    fuzz::check(z == expected, "a number read otherwise than strtod reads it", text);
  }
  if (!z) return 0;
  fuzz::check(std::isfinite(*z) && *z >= kMinZoom && *z <= kMaxZoom, "a factor out of range", text);
  const std::string written = zoom_text(*z);
  const auto again = parse_zoom(written);
  fuzz::check(again.has_value() && std::fabs(*again - *z) <= 0.00005 + 1e-12, "a written factor that reads back otherwise",
              written);
  fuzz::check(zoom_text(*again) == written, "a written factor that is not stable", written);
  return 0;
}
