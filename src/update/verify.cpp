#include "update/verify.hpp"

#include "text_util.hpp"
#include "base64.hpp"
#include "update/minisign.hpp"
#include "update/update_key.hpp"

plat::Result<std::string> base64_utf8_text(std::string_view encoded) {
  auto bytes = base64_decode_strict(encoded);
  if (!bytes) return bytes;
  if (auto fault = utf8_fault(*bytes)) {
    const std::string at = std::to_string(fault->index);
    if (fault->length == 0) return plat::Error{"incomplete utf-8 byte sequence from index " + at};
    return plat::Error{"invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " + at};
  }
  return bytes;
}

plat::Status verify_sig_with_key(std::string_view key_text, std::string_view data, std::string_view signature) {
  auto key_file = base64_utf8_text(key_text);
  if (!key_file) return plat::Error{key_file.error()};
  auto key = decode_minisign_key(*key_file);
  if (!key) return plat::Error{key.error()};
  auto sig_file = base64_utf8_text(signature);
  if (!sig_file) return plat::Error{sig_file.error()};
  auto sig = decode_minisign_signature(*sig_file);
  if (!sig) return plat::Error{sig.error()};
  return minisign_verify(*key, *sig, data);
}

plat::Status verify_sig(std::string_view data, std::string_view signature) {
  return verify_sig_with_key(update_pubkey(), data, signature);
}
