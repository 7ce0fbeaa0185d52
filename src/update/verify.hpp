// `verify_sig`: an installer's bytes against the Base64 text of its whole
// minisign signature file, with the updater's public key.
#pragma once

#include "platform/types.hpp"

#include <string_view>

// The first failing step gives the text: Base64, UTF-8, then minisign
// decoding and verification.
plat::Status verify_sig(std::string_view data, std::string_view signature);

// The same with `key_text` (Base64 of a public-key file) as the key.
plat::Status verify_sig_with_key(std::string_view key_text, std::string_view data, std::string_view signature);

// Base64 text to UTF-8 text, with the decoder's or the UTF-8 reader's error.
plat::Result<std::string> base64_utf8_text(std::string_view encoded);
