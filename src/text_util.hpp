// Small UTF-8 text helpers for the files the program reads back.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either
// end; `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Where UTF-8 reading first fails: the index of the bad sequence and its
// length (the longest prefix of a valid sequence, at least 1), or a length
// of 0 when the text ends inside a sequence.
struct Utf8Fault {
  size_t index = 0;
  size_t length = 0;
};
std::optional<Utf8Fault> utf8_fault(std::string_view text);
