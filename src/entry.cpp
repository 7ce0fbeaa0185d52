#include "entry.hpp"

#include "context/stack_thread.hpp"
#include "hooks.hpp"
#include "platform/system.hpp"

#include <optional>

plat::Builder shell_builder() {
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
  return builder;
}

ctx::ContextRef build_context() {
  ctx::AssetTable assets = ctx::embedded_assets();
  std::optional<ctx::AppContext> built;
  std::string error;
  if (!ctx::run_with_stack(8u << 20, "context-build", [&] { built.emplace(ctx::inner(std::move(assets))); }, &error))
    plat::fatal("unable to create thread with 8MiB stack: " + error);
  return std::make_shared<const ctx::AppContext>(std::move(*built));
}

plat::Result<int> run_shell(plat::Builder& builder, const ctx::ContextRef& context) {
  builder.manage<ctx::ContextRef>(context);
  return builder.run([context](const plat::App& app, plat::IpcCall&& call) {
    ctx::permission_gate(context->access, app, std::move(call));
  });
}
