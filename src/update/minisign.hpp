// Minisign public-key and signature files, and their verification with
// libsodium's Ed25519 and BLAKE2b.
#pragma once

#include "platform/types.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest; "Ed": the data itself
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The texts of a public-key file (untrusted comment, key line) and of a
// signature file (untrusted comment, signature line, trusted comment,
// global signature line).
plat::Result<MinisignKey> decode_minisign_key(std::string_view text);
plat::Result<MinisignSignature> decode_minisign_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature.
plat::Status minisign_verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);

// What a prehashed signature covers: the BLAKE2b-512 digest of the data.
inline constexpr size_t kMinisignDigestBytes = 64;
using MinisignDigest = std::array<uint8_t, kMinisignDigestBytes>;

// The same for a prehashed signature, given the data's digest; a legacy one
// (which needs the data itself) fails.
plat::Status minisign_verify_digest(const MinisignKey& key, const MinisignSignature& sig,
                                    const MinisignDigest& digest);

