// `js_string_literal` (input: any bytes). The literal reads back, with a
// decoder of its own, as the input with each invalid UTF-8 piece replaced
// by U+FFFD, and it stays one line of script: nothing after it, no raw
// control character or line terminator inside.
#include "harness/harness.hpp"
#include "js_literal.hpp"

#include <nlohmann/json.hpp>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const std::string literal = js_string_literal(text);
  size_t pos = 0;
  const auto read = fuzz::js_string(literal, pos);
  fuzz::check(read.has_value(), "a literal that does not read back as one script-safe string", literal);
  fuzz::check(pos == literal.size(), "text after the literal's closing quote", literal);
  fuzz::check(*read == fuzz::utf8_encode(fuzz::utf8_decode(text)), "a literal that stands for other text", literal);
  // A JSON reader agrees: the literal is valid JSON as well.
  const auto json = nlohmann::json::parse(literal, nullptr, false);
  fuzz::check(json.is_string() && json.get<std::string>() == *read, "a literal that JSON reads otherwise", literal);
  return 0;
}
