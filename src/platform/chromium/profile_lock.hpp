// One shell a browser profile. A second browser started on the profile of a
// running one hands its start over to that one and ends, which leaves the
// second shell without a browser and would open a page in the first one's:
// the profile is locked before any browser starts on it.
#pragma once

#include "platform/types.hpp"

#include <filesystem>

namespace plat::chromium {

// Holds the lock of one profile folder until it is destroyed (or the
// process ends, whichever way it ends).
class ProfileLock {
 public:
  // Makes the folder when missing. Fails with "another TALVEN VEZA is
  // already running with this profile (FOLDER)" while another process (or
  // another lock of this one) holds it.
  static Result<ProfileLock> take(const std::filesystem::path& profile);
  ProfileLock(ProfileLock&& other) noexcept;
  ProfileLock& operator=(ProfileLock&& other) noexcept;
  ~ProfileLock();

 private:
  explicit ProfileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace plat::chromium
