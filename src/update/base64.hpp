// Strict standard Base64 (RFC 4648 alphabet, canonical "=" padding, zero
// trailing bits) for the updater's key and signature texts.
#pragma once

#include "platform/types.hpp"

#include <string>
#include <string_view>

// Decodes `text` after trimming white space at both ends. Errors:
// "Invalid symbol B, offset I.", "Invalid input length: N",
// "Invalid last symbol B, offset I." and "Invalid padding", with byte
// values in decimal and offsets into the trimmed text.
plat::Result<std::string> base64_decode_strict(std::string_view text);
