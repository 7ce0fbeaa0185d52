#include "update/tray_check.hpp"

// There is no update check to run yet.
void tray_update_thread(plat::App) {}
