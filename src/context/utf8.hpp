// The program's UTF-8 decoder. It reads one sequence at a time and leaves
// ill-formed bytes to the caller: the asset paths replace them by U+FFFD,
// globs keep them as raw bytes, file readers refuse the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ctx::utf8 {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes, 1 to 4
};

// The code point whose encoding starts at `s[i]` (`i` < `s.size()`); none when
// the bytes there are not a well-formed sequence: a continuation or invalid
// lead byte, a truncated or interrupted sequence, an overlong form, a
// surrogate, or a value above U+10FFFF.
std::optional<Decoded> decode(std::string_view s, std::size_t i);

// True when all of `s` is well-formed UTF-8.
bool valid(std::string_view s);

}  // namespace ctx::utf8
