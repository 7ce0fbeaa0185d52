// Events of the simulated desktop: world set-up and everything the
// program reacts to, each named by its member "do".
#include "platform/sim/core.hpp"
#include "platform/sim/sim.hpp"
#include "platform/system.hpp"

#include <sstream>

namespace plat::sim {

using detail::Core;
using detail::desktop;
using detail::note;
using detail::WindowCore;

namespace {

std::shared_ptr<Core> running_app() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.app;
}

Json bad(const std::string& why) { return {{"error", why}}; }

std::string str(const Json& e, const char* key, std::string fallback = {}) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<Shortcut> parse_shortcut(const std::string& text) {
  Shortcut s;
  std::stringstream in(text);
  std::string part;
  std::vector<std::string> parts;
  while (std::getline(in, part, '+')) parts.push_back(part);
  if (parts.empty()) return std::nullopt;
  s.key = parts.back();
  parts.pop_back();
  for (auto& p : parts) {
    if (p == "Shift") s.modifiers |= kShift;
    else if (p == "Control" || p == "Ctrl") s.modifiers |= kControl;
    else if (p == "Alt") s.modifiers |= kAlt;
    else if (p == "Super") s.modifiers |= kSuper;
    else return std::nullopt;
  }
  return s;
}

// Runs `fn` with the live window `label` on the event loop.
Json on_window(const Json& e, const std::function<Json(const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>&)>& fn) {
  auto core = running_app();
  if (!core) return bad("no application is running");
  const std::string label = str(e, "window");
  Json answer;
  const bool ran = core->call_on_loop([&] {
    std::shared_ptr<WindowCore> w;
    {
      std::lock_guard lock(core->mu);
      auto it = core->windows.find(label);
      if (it != core->windows.end()) w = it->second;
    }
    if (!w) {
      answer = bad("no window labelled " + label);
      return;
    }
    answer = fn(core, w);
  });
  return ran ? answer : bad("the event loop is not running");
}

Json on_loop(const std::function<Json(const std::shared_ptr<Core>&)>& fn) {
  auto core = running_app();
  if (!core) return bad("no application is running");
  Json answer;
  const bool ran = core->call_on_loop([&] { answer = fn(core); });
  return ran ? answer : bad("the event loop is not running");
}

Json window_event(const Json& e, WindowEvent ev) {
  return on_window(e, [ev](const std::shared_ptr<Core>& core, const std::shared_ptr<WindowCore>& w) mutable {
    if (ev.kind == WindowEvent::Kind::Resized) {
      w->size = ev.size;
      w->minimized = ev.size.width == 0 || ev.size.height == 0;
      detail::sync_native(*w);
    }
    if (ev.kind == WindowEvent::Kind::Focused) w->focused = ev.focused;
    if (core->window_event) core->window_event(Core::window_of(w), ev);
    if (ev.kind == WindowEvent::Kind::CloseRequested) {
      if (!ev.prevent_close) (void)Core::window_of(w).destroy();
      return Json{{"prevented", ev.prevent_close}};
    }
    return Json(nullptr);
  });
}

std::optional<Folder> folder_named(const std::string& n) {
  if (n == "roaming") return Folder::RoamingAppData;
  if (n == "temp") return Folder::Temp;
  if (n == "downloads") return Folder::Downloads;
  if (n == "desktop") return Folder::Desktop;
  return std::nullopt;
}

Rect rect_of(const Json& j) {
  if (!j.is_array() || j.size() != 4) return {};
  return {j[0].get<int32_t>(), j[1].get<int32_t>(), j[2].get<int32_t>(), j[3].get<int32_t>()};
}

// What the event says the notification platform reports: "no_args" true
// for an activation without arguments; "arguments" and "input" (values of
// any type) only when given; "reason" null or absent for a dismissal
// without a readable reason.
std::optional<toast::Activated> activation_of(const Json& e) {
  if (e.contains("no_args") && e["no_args"].is_boolean() && e["no_args"].get<bool>()) return std::nullopt;
  toast::Activated a;
  if (e.contains("arguments") && e["arguments"].is_string()) a.arguments = e["arguments"].get<std::string>();
  if (e.contains("input") && e["input"].is_object()) {
    a.user_input.emplace();
    for (auto& [k, v] : e["input"].items()) (*a.user_input)[k] = v;
  }
  return a;
}

std::optional<toast::DismissReason> reason_of(const Json& e) {
  if (!e.contains("reason") || !e["reason"].is_number_unsigned()) return std::nullopt;
  const auto r = e["reason"].get<uint64_t>();
  if (r > 2) return std::nullopt;
  return static_cast<toast::DismissReason>(r);
}

Json toast_event(const Json& e, bool activate) {
  auto& d = desktop();
  if (!e.contains("index") || !e["index"].is_number_unsigned()) return bad("toast events need an index");
  const size_t index = e["index"].get<size_t>();
  detail::Desktop::Toast t;
  {
    std::lock_guard lock(d.mu);
    if (index >= d.toasts.size()) return bad("no toast with that index");
    t = d.toasts[index];
  }
  std::optional<toast::Activated> args;
  if (activate) args = activation_of(e);
  const std::optional<toast::DismissReason> reason = activate ? std::nullopt : reason_of(e);
  // The notification platform calls back on a thread of its own.
  std::thread([&] {
    if (activate) {
      if (t.on_plain) t.on_plain();
      else if (t.on_activated) t.on_activated(args);
    } else if (t.on_dismissed) {
      t.on_dismissed(reason);
    }
  }).join();
  // What the handler posted has run when the event is answered, and so
  // have the window operations that the posted work queued in turn.
  settle();
  settle();
  return nullptr;
}

}  // namespace

std::optional<App> running() {
  auto core = running_app();
  if (!core) return std::nullopt;
  return core->app();
}

std::future<Json> invoke(const Json& call) {
  auto promise = std::make_shared<std::promise<Json>>();
  auto future = promise->get_future();
  auto core = running_app();
  if (!core || !core->gate) {
    promise->set_value(Json{{"ok", false}, {"error", "no application is running"}});
    return future;
  }
  IpcCall c;
  c.invoke_key = str(call, "key", invoke_key());
  c.window_label = str(call, "window", "main");
  c.webview_label = str(call, "webview", c.window_label);
  c.url = str(call, "url");
  c.cmd = str(call, "cmd");
  if (call.contains("raw") && call["raw"].is_string()) {
    c.payload.raw = call["raw"].get<std::string>();
    c.payload.json = nullptr;
  } else if (call.contains("args")) {
    c.payload.json = call["args"];
  }
  c.reply = Reply([promise](bool ok, Json value) {
    if (value.is_discarded()) promise->set_value(nullptr);
    else if (ok) promise->set_value(Json{{"ok", true}, {"value", std::move(value)}});
    else promise->set_value(Json{{"ok", false}, {"error", std::move(value)}});
  });
  note({{"op", "bridge.call"}, {"window", c.window_label}, {"url", c.url}, {"cmd", c.cmd}});
  App app = core->app();
  core->gate(app, std::move(c));  // delivered on this thread
  return future;
}

std::optional<Json> invoke_wait(const Json& call, std::chrono::milliseconds timeout) {
  auto f = invoke(call);
  if (f.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return f.get();
}

void settle() {
  auto core = running_app();
  if (core) core->call_on_loop([] {});
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    settle();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Json drive(const Json& e) {
  if (!e.is_object() || !e.contains("do") || !e["do"].is_string()) return bad("an event is an object with a member \"do\"");
  const std::string what = e["do"].get<std::string>();
  auto& d = desktop();

  if (what == "invoke") {
    auto f = invoke(e);
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return bad("no answer");
    return f.get();
  }
  if (what == "sync") {
    settle();
    return Json{{"synced", true}};
  }
  if (what == "resize") {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Resized;
    ev.size = {e.value("width", 0u), e.value("height", 0u)};
    return window_event(e, ev);
  }
  if (what == "move") {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Moved;
    ev.position = {e.value("x", 0), e.value("y", 0)};
    return window_event(e, ev);
  }
  if (what == "close") {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::CloseRequested;
    return window_event(e, ev);
  }
  if (what == "focus") {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Focused;
    ev.focused = e.value("focused", true);
    return window_event(e, ev);
  }
  if (what == "page_load") {
    return on_window(e, [&](const std::shared_ptr<Core>& core, const std::shared_ptr<WindowCore>& w) {
      PageLoadEvent ev;
      ev.kind = str(e, "kind", "finished") == "started" ? PageLoadEvent::Kind::Started : PageLoadEvent::Kind::Finished;
      ev.url = str(e, "url", w->url);
      w->url = ev.url;
      if (core->page_load) core->page_load(Core::window_of(w), ev);
      return Json(nullptr);
    });
  }
  if (what == "download") {
    return on_window(e, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
      if (!w->options.on_download) return Json{{"allowed", true}};
      DownloadEvent ev;
      ev.kind = str(e, "kind", "finished") == "requested" ? DownloadEvent::Kind::Requested : DownloadEvent::Kind::Finished;
      ev.url = str(e, "url");
      ev.destination = str(e, "destination");
      if (e.contains("path") && e["path"].is_string()) ev.path = e["path"].get<std::string>();
      ev.success = e.value("success", false);
      const bool allowed = w->options.on_download(Core::window_of(w), ev);
      return Json{{"allowed", allowed}, {"destination", ev.destination.string()}};
    });
  }
  if (what == "zoom") {
    return on_window(e, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
      w->zoom = e.value("factor", 1.0);
      auto handlers = w->zoom_handlers;
      for (auto& h : handlers) {
        Controller c(w.get());
        h(c);
      }
      return Json(nullptr);
    });
  }
  if (what == "key") {
    return on_window(e, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
      AcceleratorKeyArgs args;
      const std::string kind = str(e, "kind", "key_down");
      if (kind == "key_down") args.kind = KeyEventKind::KeyDown;
      else if (kind == "key_up") args.kind = KeyEventKind::KeyUp;
      else if (kind == "system_key_down") args.kind = KeyEventKind::SystemKeyDown;
      else if (kind == "system_key_up") args.kind = KeyEventKind::SystemKeyUp;
      if (e.contains("vk") && e["vk"].is_number_unsigned()) args.virtual_key = e["vk"].get<uint32_t>();
      auto handlers = w->key_handlers;
      for (auto& h : handlers) {
        Controller c(w.get());
        h(c, args);
      }
      // An unhandled key goes on to the page.
      note({{"op", "webview.key"}, {"label", w->label}, {"handled", args.handled}});
      return Json{{"handled", args.handled}};
    });
  }
  if (what == "tray_click" || what == "tray_menu") {
    return on_loop([&](const std::shared_ptr<Core>& core) {
      std::shared_ptr<detail::TrayCore> tray;
      {
        std::lock_guard lock(core->mu);
        auto it = core->trays.find(str(e, "tray", "main"));
        if (it != core->trays.end()) tray = it->second;
      }
      if (!tray) return bad("no such tray icon");
      TrayOptions o;
      {
        std::lock_guard lock(tray->mu);
        o = tray->options;
      }
      App app = core->app();
      if (what == "tray_menu") {
        if (o.on_menu) o.on_menu(app, str(e, "id"));
        return Json(nullptr);
      }
      TrayEvent ev;
      const std::string kind = str(e, "kind", "click");
      ev.kind = kind == "double_click" ? TrayEvent::Kind::DoubleClick
                : kind == "enter"      ? TrayEvent::Kind::Enter
                : kind == "move"       ? TrayEvent::Kind::Move
                : kind == "leave"      ? TrayEvent::Kind::Leave
                                       : TrayEvent::Kind::Click;
      const std::string button = str(e, "button", "left");
      ev.button = button == "right" ? TrayEvent::Button::Right
                  : button == "middle" ? TrayEvent::Button::Middle
                                       : TrayEvent::Button::Left;
      ev.state = str(e, "state", "up") == "down" ? TrayEvent::ButtonState::Down : TrayEvent::ButtonState::Up;
      if (o.on_event) o.on_event(app, ev);
      const bool opens = ev.kind == TrayEvent::Kind::Click && ev.state == TrayEvent::ButtonState::Up &&
                         (ev.button == TrayEvent::Button::Right ||
                          (ev.button == TrayEvent::Button::Left && o.menu_on_left_click));
      if (opens && o.menu) note({{"op", "tray.menu_open"}, {"id", o.id}, {"menu", o.menu->describe()}});
      return Json(nullptr);
    });
  }
  if (what == "hotkey") {
    auto sc = parse_shortcut(str(e, "shortcut"));
    if (!sc) return bad("unknown shortcut");
    return on_loop([&](const std::shared_ptr<Core>& core) {
      bool registered;
      {
        std::lock_guard lock(core->mu);
        registered = core->hotkeys.count(sc->text()) > 0;
      }
      // An unregistered combination reaches the focused program instead.
      if (!registered || !core->shortcut_handler) return Json{{"delivered", false}};
      const ShortcutState st = str(e, "state", "pressed") == "released" ? ShortcutState::Released : ShortcutState::Pressed;
      core->shortcut_handler(core->app(), *sc, st);
      return Json{{"delivered", true}};
    });
  }
  if (what == "second_instance") {
    return on_loop([&](const std::shared_ptr<Core>& core) {
      if (!core->has_single_instance) return bad("no single-instance service");
      std::vector<std::string> args;
      if (e.contains("args") && e["args"].is_array())
        for (auto& a : e["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (core->single_instance) core->single_instance(core->app(), args, str(e, "cwd"));
      return Json(nullptr);
    });
  }
  if (what == "toast_activate") return toast_event(e, true);
  if (what == "toast_dismiss") return toast_event(e, false);

  if (what == "clock") {
    if (e.value("virtual", true)) use_virtual_clock(e.value("start", int64_t{0}));
    else {
      std::lock_guard lock(d.mu);
      d.virtual_clock = false;
      d.clock_cv.notify_all();
    }
    return nullptr;
  }
  if (what == "advance") {
    advance(e.value("ms", int64_t{0}));
    return nullptr;
  }

  // ---- the world ----
  std::lock_guard lock(d.mu);
  if (what == "monitors") {
    d.monitors.clear();
    for (auto& m : e.value("list", Json::array()))
      d.monitors.push_back({m.value("name", ""),
                            {m.value("x", 0), m.value("y", 0)},
                            {m.value("width", 0u), m.value("height", 0u)},
                            m.value("scale", 1.0)});
    return nullptr;
  }
  if (what == "outputs") {
    d.adapters.clear();
    d.adapters_error.reset();
    if (e.contains("error")) d.adapters_error = str(e, "error");
    for (auto& a : e.value("adapters", Json::array())) {
      DisplayAdapter ad;
      for (auto& o : a) ad.outputs.push_back({o.value("name", ""), o.value("attached", true), rect_of(o.value("rect", Json()))});
      d.adapters.push_back(ad);
    }
    return nullptr;
  }
  if (what == "native_window") {
    const Hwnd h = e.value("hwnd", Hwnd{0});
    if (e.value("remove", false)) {
      d.natives.erase(h);
      return nullptr;
    }
    auto& n = d.natives[h];
    if (e.contains("rect")) n.rect = rect_of(e["rect"]);
    if (e.contains("frame")) {
      if (e["frame"].is_null()) n.frame.reset();
      else n.frame = rect_of(e["frame"]);
    }
    n.visible = e.value("visible", n.visible);
    n.iconic = e.value("iconic", n.iconic);
    return nullptr;
  }
  if (what == "idle") {
    if (e.contains("last_input")) {
      if (e["last_input"].is_null()) d.last_input.reset();
      else d.last_input = e["last_input"].get<uint32_t>();
    }
    if (e.contains("tick")) d.tick = e["tick"].get<uint32_t>();
    return nullptr;
  }
  if (what == "key_state") {
    const int vk = e.value("vk", 0);
    d.keys[vk] = e.contains("state") ? e["state"].get<int16_t>() : (e.value("down", false) ? int16_t(-128) : int16_t(0));
    return nullptr;
  }
  if (what == "metric") {
    d.metrics[e.value("index", 0)] = e.value("value", 0);
    return nullptr;
  }
  if (what == "folder") {
    auto f = folder_named(str(e, "name"));
    if (!f) return bad("unknown folder");
    if (e.contains("path") && e["path"].is_string()) d.folders[static_cast<int>(*f)] = e["path"].get<std::string>();
    else d.folders[static_cast<int>(*f)] = std::nullopt;
    return nullptr;
  }
  if (what == "exe") {
    if (e.contains("path") && e["path"].is_string()) d.exe = e["path"].get<std::string>();
    else d.exe = std::string();  // unavailable
    return nullptr;
  }
  if (what == "autostart") {
    d.autostart_enabled = e.value("enabled", false);
    return nullptr;
  }
  if (what == "icon_resource") {
    d.icon_resource = e.value("present", true);
    return nullptr;
  }
  if (what == "args") {
    std::vector<std::string> list;
    for (auto& a : e.value("list", Json::array()))
      if (a.is_string()) list.push_back(a.get<std::string>());
    d.args = list;
    return nullptr;
  }
  if (what == "trust_ca") {
    d.ca_file = str(e, "path");
    return nullptr;
  }
  if (what == "running_instance") {
    d.second_instance_running = e.value("present", true);
    return nullptr;
  }
  if (what == "fail") {
    d.failures.push_back({str(e, "op"), e.value("match", Json()), str(e, "error", "simulated failure"), e.value("times", 1)});
    return nullptr;
  }
  return bad("unknown event " + what);
}

}  // namespace plat::sim
