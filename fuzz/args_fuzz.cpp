// The argument reading of the eleven page commands (input: command name,
// calling window, calling web view, one a line, then the arguments: JSON,
// or raw bytes where they do not parse). Handlers are stand-ins, so only
// the reading runs. Every call is read or refused with an argument error
// that names the key and the command.
#include "dispatch.hpp"
#include "harness/harness.hpp"

#include <string>

namespace {

constexpr std::string_view kRan = "the stand-in handler ran";

template <class R>
struct Made {
  static R get() { return R{}; }
};
template <class T>
struct Made<plat::Result<T>> {
  static plat::Result<T> get() { return plat::Error{std::string(kRan)}; }
};
template <>
struct Made<void> {
  static void get() {}
};

template <class R, class... A>
auto stand_in(R (*)(A...)) -> R (*)(A...) {
  return [](A...) -> R { return Made<R>::get(); };
}

// Every handler replaced: none may reach the desktop.
CommandHandlers stand_ins() {
  CommandHandlers h;
  h.close_window = stand_in(h.close_window);
  h.timer_state = stand_in(h.timer_state);
  h.notify = stand_in(h.notify);
  h.open_downloads = stand_in(h.open_downloads);
  h.set_badge = stand_in(h.set_badge);
  h.open_huddle = stand_in(h.open_huddle);
  h.ink_overlay = stand_in(h.ink_overlay);
  h.remote_control = stand_in(h.remote_control);
  h.remote_input = stand_in(h.remote_input);
  h.app_info = stand_in(h.app_info);
  h.update = stand_in(h.update);
  return h;
}

// The calling windows: "main", and "huddle-1" for the huddle tools.
plat::Status make_windows(const plat::App& app) {
  for (const char* label : {"main", "huddle-1"}) {
    plat::WindowOptions o;
    o.label = label;
    o.url = "https://" VEZA_HOST "/";
    if (auto w = app.create_window(o); !w) return plat::Error{w.error()};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const plat::App app = fuzz::sim_app(make_windows);
  static const CommandHandlers handlers = stand_ins();
  const auto f = fuzz::fields(fuzz::text(data, size), 4);
  if (f.size() < 4) return 0;
  plat::IpcCall call;
  call.cmd = std::string(f[0]);
  call.window_label = std::string(f[1]);
  call.webview_label = std::string(f[2]);
  call.payload.json = plat::Json::parse(f[3], nullptr, false);
  if (call.payload.json.is_discarded()) {
    call.payload.json = nullptr;
    call.payload.raw = std::string(f[3]);
  }
  const auto answer = run_command(handlers, app, call);
  if (!answer || *answer || answer->error() == kRan) return 0;
  const std::string& error = answer->error();
  fuzz::check(error.starts_with("invalid args `") &&
                  error.find("` for command `" + call.cmd + "`: ") != std::string::npos,
              "a refusal that is not an argument error", error);
  return 0;
}
