// Process entry: services, hooks, the application context on its own
// thread, then the event loop.
#include "context/context.hpp"
#include "context/stack_thread.hpp"
#include "hooks.hpp"
#include "platform/app.hpp"
#include "platform/system.hpp"

#include <cstdlib>
#include <memory>
#include <optional>

int main() {
  plat::Builder builder;
  builder.single_instance(handle_second_instance)
      .autostart({"--minimized"})
      .notification()
      .opener()
      .window_state(plat::WindowStateFlags{})  // everything but visibility
      .global_shortcut(handle_hotkey)
      .on_page_load(handle_page_loaded)
      .setup(setup_app)
      .on_window_event(handle_window_event)
      .invoke_handler(dispatch_command);

  // The context is built on a thread of its own with an 8 MiB stack; this
  // thread only waits for it.
  ctx::AssetTable assets = ctx::embedded_assets();
  std::optional<ctx::AppContext> built;
  std::string error;
  if (!ctx::run_with_stack(8u << 20, "context-build", [&] { built.emplace(ctx::inner(std::move(assets))); }, &error))
    plat::fatal("unable to create thread with 8MiB stack: " + error);
  auto context = std::make_shared<const ctx::AppContext>(std::move(*built));
  builder.manage<ctx::ContextRef>(context);

  auto run = builder.run([context](const plat::App& app, plat::IpcCall&& call) {
    ctx::permission_gate(context->access, app, std::move(call));
  });
  if (!run) plat::fatal("error while running TALVEN VEZA: " + run.error());
  std::fflush(stdout);
  std::_Exit(*run);
}
