/*
 * Parses minisign key and signature files from their text and verifies Ed25519 signatures with
 * libsodium. Both decoders split the text with lines_of, check the comment prefixes, Base64-decode
 * each payload line to an exact byte count with decode_line, and copy fixed offsets into the
 * result structs. minisign_verify and minisign_verify_digest both end in verify_signed, which
 * checks the key id, then the signature over the data or its BLAKE2b digest, then the global
 * signature over the signature plus the trusted comment.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kMalformed = "Invalid encoding in minisign data";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\r"; empty lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Only trailing empty lines are dropped; a blank line in the middle stays and changes the count,
  // so "a\r\nb\n\n" gives ["a", "b"] but "a\n\nb" gives three lines and fails the decoders' count
  // checks.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The Base64 line of a minisign file, which must hold exactly `size` bytes.
bool decode_line(std::string_view line, uint8_t* out, size_t size) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Nothing to decode, and libsodium takes no null buffer.
  if (line.empty()) return false;
  // Base64 never decodes to more bytes than it has characters, so the input length is an ample
  // buffer; the exact-length check below rejects any other decoded size.
  std::vector<uint8_t> buf(line.size());
  size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), line.data(), line.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != size)
    return false;
  std::memcpy(out, buf.data(), size);
  return true;
}

}  // namespace

plat::Result<MinisignKey> decode_minisign_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return plat::Error{std::string(kMalformed)};
  // Key payload: 2 algorithm bytes, 8 key id bytes and 32 public key bytes, 42 in all.
  uint8_t raw[42];
  if (!decode_line(lines[1], raw, sizeof raw)) return plat::Error{std::string(kMalformed)};
  if (raw[0] != 'E' || raw[1] != 'd') return plat::Error{"Unexpected signature algorithm"};
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw + 2, 8);
  std::memcpy(key.public_key.data(), raw + 10, 32);
  return key;
}

plat::Result<MinisignSignature> decode_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return plat::Error{std::string(kMalformed)};
  // Signature payload: 2 algorithm bytes, 8 key id bytes and a 64-byte signature, 74 in all; the
  // global signature line decodes straight into its field.
  uint8_t raw[74];
  MinisignSignature sig;
  if (!decode_line(lines[1], raw, sizeof raw) || !decode_line(lines[3], sig.global_signature.data(), 64))
    return plat::Error{std::string(kMalformed)};
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
    return plat::Error{"This signature algorithm is not supported by this implementation"};
  sig.prehashed = raw[1] == 'D';
  std::memcpy(sig.key_id.data(), raw + 2, 8);
  std::memcpy(sig.signature.data(), raw + 10, 64);
  // The trusted comment keeps everything after the prefix, trailing spaces included, since the
  // global signature is checked over exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  return sig;
}

namespace {

// The key id, the signature over `signed_part` (the data, or its digest for
// a prehashed signature) and the global signature.
plat::Status verify_signed(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* signed_part,
                           unsigned long long signed_len) {
  // A function-local static runs sodium_init once; if it failed then, every later call fails too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return plat::Status::fail("The signature verification failed");
  if (key.key_id != sig.key_id)
    return plat::Status::fail("The signature was created with a different key than the one provided");
  if (crypto_sign_verify_detached(sig.signature.data(), signed_part, signed_len, key.public_key.data()) != 0)
    return plat::Status::fail("The signature verification failed");
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.public_key.data()) != 0)
    return plat::Status::fail("The signature verification failed");
  return {};
}

}  // namespace

plat::Status minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return verify_signed(key, sig, bytes, data.size());
  MinisignDigest digest;
  crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  return verify_signed(key, sig, digest.data(), digest.size());
}

plat::Status minisign_verify_digest(const MinisignKey& key, const MinisignSignature& sig,
                                    const MinisignDigest& digest) {
  // A legacy signature covers the data itself, which a digest cannot stand in for.
  if (!sig.prehashed) return plat::Status::fail("The signature verification failed");
  return verify_signed(key, sig, digest.data(), digest.size());
}
