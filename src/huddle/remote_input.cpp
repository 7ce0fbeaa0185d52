#include "huddle/remote_input.hpp"

// To be filled: mouse and key events while remote input is armed.
void talven_remote_input(const plat::App& app, const plat::Json& ev) {
  (void)app;
  (void)ev;
}
