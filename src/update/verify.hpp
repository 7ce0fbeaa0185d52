// `verify_sig`: an installer against the Base64 text of its whole minisign
// signature file, with the updater's public key.
#pragma once

#include "platform/system.hpp"
#include "platform/types.hpp"

#include <string_view>

// The first failing step gives the text: Base64, UTF-8, then minisign
// decoding and verification.
plat::Status verify_sig(std::string_view data, std::string_view signature);

// The same with `key_text` (Base64 of a public-key file) as the key.
plat::Status verify_sig_with_key(std::string_view key_text, std::string_view data, std::string_view signature);

// An open installer tested as minisign tests a file: streamed through the
// hash for a prehashed signature, read into memory for a legacy one.
// `unreadable` tells a file that could not be read to its end (the text is
// then the reader's, a change of its size included) from one that is not
// signed.
struct FileVerdict {
  plat::Status status;
  bool unreadable = false;
};
FileVerdict verify_sig_file(const plat::ReadFile& file, std::string_view signature);
FileVerdict verify_sig_file_with_key(std::string_view key_text, const plat::ReadFile& file,
                                     std::string_view signature);

// Base64 text to UTF-8 text, with the decoder's or the UTF-8 reader's error.
plat::Result<std::string> base64_utf8_text(std::string_view encoded);
