/*
 * Builds a script-safe string literal. The JSON writer escapes the text, with bad UTF-8 replaced,
 * and the result is rescanned to escape U+2028 and U+2029.
 */
#include "js_literal.hpp"

#include <nlohmann/json.hpp>

std::string js_string_literal(std::string_view text) {
  const std::string json =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9 in UTF-8.
    if (i + 2 < json.size() && json[i] == '\xE2' && json[i + 1] == '\x80' &&
        (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The escape already stands for all three bytes, so the two trailing ones are skipped.
      i += 2;
      continue;
    }
    out += json[i];
  }
  return out;
}
