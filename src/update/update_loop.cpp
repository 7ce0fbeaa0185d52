#include "update/update_loop.hpp"

// To be filled: start the update loop's thread.
void update_loop(plat::App app, bool started_minimised) {
  (void)app;
  (void)started_minimised;
}
