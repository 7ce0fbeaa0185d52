// Process entry: services and hooks, the application context on its own
// thread, then the event loop until an exit request.
#include "entry.hpp"
#include "platform/system.hpp"

#include <cstdio>
#include <cstdlib>

int main() {
  plat::Builder builder = shell_builder();
  ctx::ContextRef context = build_context();
  auto run = run_shell(builder, context);
  if (!run) plat::fatal("error while running TALVEN VEZA: " + run.error());
  std::fflush(stdout);
  std::_Exit(*run);  // the exit code of the exit request; nothing else runs
}
