// The updater's public key: the Base64 text of a whole minisign public-key
// file, fixed when the program is built (the CMake setting VEZA_UPDATE_PUBKEY).
#pragma once

#include <optional>
#include <string>

// The built-in key text, unless a test put its own in place.
std::string update_pubkey();

// For tests only: verify with `key` (a key text like the built-in one)
// until called again with nullopt. The program itself never calls it.
void use_update_pubkey_for_tests(std::optional<std::string> key);
