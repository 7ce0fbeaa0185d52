// Strict standard Base64: RFC 4648 alphabet, canonical "=" padding, zero
// trailing bits.
#pragma once

#include "platform/types.hpp"

#include <string>
#include <string_view>

// Decodes `text` as it stands, white space being a stray symbol. Errors:
// "Invalid symbol B, offset I.", "Invalid input length: N",
// "Invalid last symbol B, offset I." and "Invalid padding", with byte
// values in decimal and offsets into the text.
plat::Result<std::string> base64_decode_exact(std::string_view text);

// The same after trimming white space at both ends (the updater's key and
// signature texts); offsets count in the trimmed text.
plat::Result<std::string> base64_decode_strict(std::string_view text);
