#include "update/update_command.hpp"

// To be filled: the check and install actions.
plat::Result<AppInfo> talven_update(const plat::App& app, const std::string& action) {
  (void)app;
  (void)action;
  return plat::Error{"update is not available yet"};
}
