/*
 * Turns the Base64 texts of a minisign public-key file and signature file into decoded structures
 * and checks data or an open file against them. decode_both decodes each text to UTF-8 and then
 * parses it; verify_sig and verify_sig_file only supply update_pubkey() as the key. For a file, a
 * prehashed signature streams the file through BLAKE2b and verifies the digest, while a legacy one
 * reads the whole file first; only read failures set unreadable.
 */
#include "update/verify.hpp"

#include "base64.hpp"
#include "text_util.hpp"
#include "update/file_read.hpp"
#include "update/minisign.hpp"
#include "update/update_key.hpp"

#include <sodium.h>

namespace {

struct KeyAndSignature {
  MinisignKey key;
  MinisignSignature sig;
};

// The key text is decoded and parsed before the signature, so when both are bad the key's error is
// the one returned.
plat::Result<KeyAndSignature> decode_both(std::string_view key_text, std::string_view signature) {
  auto key_file = base64_utf8_text(key_text);
  if (!key_file) return plat::Error{key_file.error()};
  auto key = decode_minisign_key(*key_file);
  if (!key) return plat::Error{key.error()};
  auto sig_file = base64_utf8_text(signature);
  if (!sig_file) return plat::Error{sig_file.error()};
  auto sig = decode_minisign_signature(*sig_file);
  if (!sig) return plat::Error{sig.error()};
  return KeyAndSignature{*key, *sig};
}

}  // namespace

plat::Result<std::string> base64_utf8_text(std::string_view encoded) {
  auto bytes = base64_decode_strict(encoded);
  if (!bytes) return bytes;
  // A fault length of 0 is reported as an incomplete sequence, any other as an invalid one of that
  // many bytes.
  if (auto fault = utf8_fault(*bytes)) {
    const std::string at = std::to_string(fault->index);
    if (fault->length == 0) return plat::Error{"incomplete utf-8 byte sequence from index " + at};
    return plat::Error{"invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " + at};
  }
  return bytes;
}

plat::Status verify_sig_with_key(std::string_view key_text, std::string_view data, std::string_view signature) {
  auto both = decode_both(key_text, signature);
  if (!both) return plat::Error{both.error()};
  return minisign_verify(both->key, both->sig, data);
}

plat::Status verify_sig(std::string_view data, std::string_view signature) {
  return verify_sig_with_key(update_pubkey(), data, signature);
}

FileVerdict verify_sig_file_with_key(std::string_view key_text, const plat::ReadFile& file,
                                     std::string_view signature) {
  auto both = decode_both(key_text, signature);
  if (!both) return {plat::Error{both.error()}};
  if (!both->sig.prehashed) {
    auto data = read_open_file(file.fd());
    if (!data) return {plat::Error{data.error()}, true};
    return {minisign_verify(both->key, both->sig, *data)};
  }
  // Picks the fastest BLAKE2b for this processor before the first byte.
  if (sodium_init() < 0) return {plat::Status::fail("The signature verification failed")};
  crypto_generichash_state state;
  // An unkeyed 64-byte BLAKE2b, the same digest minisign_verify computes in one call, so both
  // paths verify the same bytes.
  crypto_generichash_init(&state, nullptr, 0, kMinisignDigestBytes);
  const plat::Status read = stream_file(file.fd(), [&state](std::string_view piece) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  });
  if (!read) return {read, true};
  MinisignDigest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return {minisign_verify_digest(both->key, both->sig, digest)};
}

FileVerdict verify_sig_file(const plat::ReadFile& file, std::string_view signature) {
  return verify_sig_file_with_key(update_pubkey(), file, signature);
}
