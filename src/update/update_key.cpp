/*
 * Returns the build-time key text unless a test override is set; a mutex guards the override so
 * tests and verification may run on different threads.
 */
#include "update/update_key.hpp"

#include <mutex>

#ifndef VEZA_UPDATE_PUBKEY
#error "VEZA_UPDATE_PUBKEY must be set by the build"
#endif

namespace {

std::mutex key_mu;
std::optional<std::string> test_key;

}  // namespace

std::string update_pubkey() {
  std::lock_guard lock(key_mu);
  return test_key ? *test_key : std::string(VEZA_UPDATE_PUBKEY);
}

void use_update_pubkey_for_tests(std::optional<std::string> key) {
  std::lock_guard lock(key_mu);
  test_key = std::move(key);
}
