// `AppInfo`: which version of the desktop application runs and what the
// updater is doing; the reply of `talven_app_info` and `talven_update`.
#pragma once

#include "platform/app.hpp"

#include <cstdint>
#include <string>

// Members in the byte order of their JSON keys; every one is always present.
struct AppUpdateInfo {
  uint32_t attempts = 0;    // installer starts of `version`, else 0
  bool blocked = false;     // `state` is "blocked"
  std::string error;        // last error or block reason
  std::string justUpdated;  // the running version right after its own update, else empty
  std::string state;        // the update state word
  std::string version;      // the offered version, else empty
};

struct AppInfo {
  std::string platform;  // "windows"
  AppUpdateInfo update;
  std::string version;   // the running version
};

plat::Json app_info_json(const AppInfo& info);

// The page command; never fails.
AppInfo talven_app_info(const plat::App& app);
