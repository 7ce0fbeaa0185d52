// Minisign key and signature texts in Base64, as a manifest or a build
// setting may hold them: never a crash, and never a success for bytes that
// the key did not sign. The first input byte picks what the rest is: the
// signature text (checked against a fixed key and installer) or the key text
// (checked with a genuine signature).
#include "update/minisign.hpp"
#include "update/verify.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kData = "TALVEN-VEZA-Setup installer bytes";
constexpr std::string_view kComment = "timestamp:1700000000";

std::string b64(const unsigned char* p, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}
std::string b64(const std::string& s) { return b64(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// A key pair from a fixed seed, and its genuine pre-hashed signature of kData.
struct Fixed {
  unsigned char pk[32], sk[64], id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string key_text, sig_text;
  Fixed() {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[32] = {42};
    crypto_sign_seed_keypair(pk, sk, seed);
    std::string key_line = "Ed" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(pk), 32);
    key_text = b64("untrusted comment: minisign public key\n" + b64(key_line) + "\n");
    unsigned char digest[64], sig[64], global[64];
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(kData.data()), kData.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, 64, sk);
    std::string signed_comment(reinterpret_cast<char*>(sig), 64);
    signed_comment += kComment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk);
    std::string sig_line = "ED" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(sig), 64);
    sig_text = b64("untrusted comment: signature\n" + b64(sig_line) + "\ntrusted comment: " + std::string(kComment) +
                   "\n" + b64(global, 64) + "\n");
  }
};

const Fixed& fixed() {
  static const Fixed f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixed& f = fixed();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    if (!verify_sig_with_key(text, kData, f.sig_text)) return 0;
    // Only the true key verifies: the same id and public key.
    auto file = base64_utf8_text(text);
    auto key = file ? decode_minisign_key(*file) : plat::Result<MinisignKey>(plat::Error{"x"});
    if (!key || std::memcmp(key->public_key.data(), f.pk, 32) != 0 || std::memcmp(key->key_id.data(), f.id, 8) != 0)
      std::abort();
    return 0;
  }
  if (!verify_sig_with_key(f.key_text, kData, text)) return 0;
  // Ed25519 is deterministic: a success is the genuine signature and comment.
  auto file = base64_utf8_text(text);
  auto sig = file ? decode_minisign_signature(*file) : plat::Result<MinisignSignature>(plat::Error{"x"});
  auto genuine = decode_minisign_signature(*base64_utf8_text(f.sig_text));
  if (!sig || sig->signature != genuine->signature || sig->trusted_comment != kComment || !sig->prehashed) std::abort();
  return 0;
}
