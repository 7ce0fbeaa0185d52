// Texts handed to a page script as JSON string literals.
#pragma once

#include <string>
#include <string_view>

// `text` as a JSON string literal that is also safe inside a script: quotes,
// backslashes and control characters escaped by the JSON writer, bytes that
// are not UTF-8 replaced by U+FFFD, and U+2028/U+2029 escaped as well,
// because script engines before ES2019 end a line at them even inside a
// string literal.
std::string js_string_literal(std::string_view text);
