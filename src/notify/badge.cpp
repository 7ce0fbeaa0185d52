#include "notify/badge.hpp"

// To be filled: overlay icon, tray tooltip and tray dot.
void talven_set_badge(const plat::App& app, uint32_t count) {
  (void)app;
  (void)count;
}
