/*
 * Builds the shell's plugin and hook chain, builds the application context on a separate thread,
 * and runs the app with that context. run_shell adds to the builder the settings that need the
 * context: managed state, identifier, the asset protocol and the command gate.
 */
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
  // The context is built on its own thread with an 8 MiB stack; when that thread cannot start,
  // fatal ends the process.
  if (!ctx::run_with_stack(8u << 20, "context-build", [&] { built.emplace(ctx::inner(std::move(assets))); }, &error))
    plat::fatal("unable to create thread with 8MiB stack: " + error);
  return std::make_shared<const ctx::AppContext>(std::move(*built));
}

namespace {

std::string media_type(std::string_view key) {
  // The key's suffix decides the type, first match winning; text types carry a UTF-8 charset and
  // anything unlisted is served as octet-stream.
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (key.ends_with(".css")) return "text/css; charset=utf-8";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

plat::Result<int> run_shell(plat::Builder& builder, const ctx::ContextRef& context) {
  builder.manage<ctx::ContextRef>(context);
  builder.identifier(context->config.identifier);
  // The asset origin serves what the context holds, through its fallbacks.
  builder.asset_protocol([context](std::string_view path) -> std::optional<plat::Asset> {
    // The path is mapped to a key first, and the media type follows that key rather than the
    // requested path.
    const std::string key = ctx::asset_key_for_path(context->assets, path);
    auto bytes = ctx::lookup_asset(context->assets, key);
    if (!bytes) return std::nullopt;
    return plat::Asset{std::move(*bytes), media_type(key)};
  });
  return builder.run([context](const plat::App& app, plat::IpcCall&& call) {
    // Each incoming page call is moved into permission_gate together with the context's access
    // data.
    ctx::permission_gate(context->access, app, std::move(call));
  });
}
