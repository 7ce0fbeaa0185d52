#include "update/update_command.hpp"

#include "runtime.hpp"
#include "update/announce.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/status.hpp"

#include <exception>

plat::Result<bool> update_check_task(const plat::App& app) { return update_check_blocking(app); }

namespace {

bool installing() { return upd_snapshot().state == kUpdInstalling; }

}  // namespace

plat::Result<AppInfo> talven_update(const plat::App& app, const std::string& action) {
  // An installer was started and the application is about to end: the
  // request is answered with that state and starts nothing.
  if (installing()) return talven_app_info(app);
  // The runtime has no suspension: this task worker waits for the pool.
  auto pending = spawn_blocking([app] { return update_check_task(app); });
  plat::Result<bool> checked = false;
  try {
    checked = pending.get();
  } catch (const std::exception& e) {
    return plat::Error{e.what()};
  } catch (...) {
    return plat::Error{"the update check task failed"};
  }
  update_announce(app);
  if (action == "install") {
    if (!checked) return plat::Error{checked.error()};
    if (*checked) {
      // Refused because another request installed it meanwhile: that state is the answer.
      if (auto s = update_install(app, true); !s && !installing()) return plat::Error{s.error()};
    }
  }
  return talven_app_info(app);
}
