/*
 * Runs one blocking update check, ignores its result, then announces.
 */
#include "update/tray_check.hpp"

#include "update/announce.hpp"
#include "update/check.hpp"

void tray_update_thread(plat::App app) {
  (void)update_check_blocking(app);
  update_announce(app);
}
