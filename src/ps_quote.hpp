// Text placed inside a single-quoted PowerShell string.
#pragma once

#include <string>
#include <string_view>

// `text` with every character that PowerShell reads as a single quote
// doubled: the apostrophe and U+2018 to U+201B.
std::string ps_single_quoted(std::string_view text);
