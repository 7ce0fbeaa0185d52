// Small UTF-8 text helpers for the files the program reads back.
#pragma once

#include <string_view>

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either
// end; `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);
