// The platform's own modules as far as the shell's pages use them: the
// window commands, the web view's window creation (pop-up windows of the
// web application), desktop notifications and the opener. Every other
// module command is not served here.
#include "platform/sim/core.hpp"

namespace plat {

using detail::Core;
using detail::record;

namespace {

std::string arg_error(std::string_view cmd, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(why);
}

const Json* member(const IpcCall& call, const char* key) {
  const Json& j = call.payload.json;
  if (call.payload.raw || !j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// The target window: the "label" argument, else the calling window.
std::optional<Window> target(const App& app, const IpcCall& call) {
  const Json* l = member(call, "label");
  std::string label = l && l->is_string() ? l->get<std::string>() : call.window_label;
  return app.window(label);
}

// {"x":..,"y":..} directly, or wrapped as {"Physical":{..}} / {"Logical":{..}}.
const Json* unwrap_pair(const Json* v) {
  if (!v || !v->is_object()) return nullptr;
  if (v->contains("Physical")) return &(*v)["Physical"];
  if (v->contains("Logical")) return &(*v)["Logical"];
  return v;
}

bool window_command(const App& app, std::string_view cmd, IpcCall& call) {
  static const std::set<std::string_view> served = {
      "center", "close", "destroy", "request_user_attention", "set_always_on_top", "set_focus", "set_position",
      "set_size", "set_title", "show", "unminimize", "current_monitor", "get_all_windows", "is_visible",
      "outer_position", "outer_size"};
  if (!served.count(cmd)) return false;
  if (cmd == "get_all_windows") {
    Json labels = Json::array();
    for (auto& w : app.webview_windows()) labels.push_back(w.label());
    call.reply.resolve(labels);
    return true;
  }
  auto w = target(app, call);
  if (!w) {
    call.reply.reject("window not found");
    return true;
  }
  const std::string& label = w->label();
  const Json* value = member(call, "value");
  if (cmd == "show") {
    (void)w->show();
  } else if (cmd == "unminimize") {
    (void)w->unminimize();
  } else if (cmd == "set_focus") {
    (void)w->set_focus();
  } else if (cmd == "destroy") {
    (void)w->destroy();
  } else if (cmd == "close") {
    // Asks to close, as the title bar's button does: the window-event hook may keep it.
    auto core = Core::core_of(app);
    auto wc = Core::core_of(*w);
    (void)app.post([core, wc] {
      if (wc->destroyed) return;
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::CloseRequested;
      if (core->window_event) core->window_event(Core::window_of(wc), ev);
      if (!ev.prevent_close) (void)Core::window_of(wc).destroy();
    });
  } else if (cmd == "center") {
    (void)record({{"op", "window.center"}, {"label", label}});
  } else if (cmd == "request_user_attention") {
    Json type = nullptr;
    if (value && value->is_object() && value->contains("type")) type = (*value)["type"];
    else if (value && value->is_string()) type = *value;
    (void)record({{"op", "window.request_user_attention"}, {"label", label}, {"type", type}});
  } else if (cmd == "set_always_on_top") {
    if (!value || !value->is_boolean()) {
      call.reply.reject(arg_error("plugin:window|set_always_on_top", "value", "expected a boolean"));
      return true;
    }
    (void)record({{"op", "window.set_always_on_top"}, {"label", label}, {"value", *value}});
  } else if (cmd == "set_title") {
    if (!value || !value->is_string()) {
      call.reply.reject(arg_error("plugin:window|set_title", "value", "expected a string"));
      return true;
    }
    (void)record({{"op", "window.set_title"}, {"label", label}, {"title", *value}});
  } else if (cmd == "set_position" || cmd == "set_size") {
    const Json* p = unwrap_pair(value);
    const bool pos = cmd == "set_position";
    const char* a = pos ? "x" : "width";
    const char* b = pos ? "y" : "height";
    if (!p || !(*p).contains(a) || !(*p).contains(b) || !(*p)[a].is_number() || !(*p)[b].is_number()) {
      call.reply.reject(arg_error(pos ? "plugin:window|set_position" : "plugin:window|set_size", "value",
                                  "expected a position or size"));
      return true;
    }
    if (pos)
      (void)w->set_position({(*p)[a].get<int32_t>(), (*p)[b].get<int32_t>()});
    else
      (void)w->set_size({(*p)[a].get<uint32_t>(), (*p)[b].get<uint32_t>()});
  } else if (cmd == "is_visible") {
    auto v = w->is_visible();
    if (!v) call.reply.reject(v.error());
    else call.reply.resolve(*v);
    return true;
  } else if (cmd == "current_monitor") {
    auto m = w->current_monitor();
    if (!m) {
      call.reply.reject(m.error());
    } else if (!*m) {
      call.reply.resolve(nullptr);
    } else {
      const Monitor& mon = **m;
      call.reply.resolve({{"name", mon.name},
                          {"position", {{"x", mon.position.x}, {"y", mon.position.y}}},
                          {"size", {{"width", mon.size.width}, {"height", mon.size.height}}},
                          {"scaleFactor", mon.scale_factor}});
    }
    return true;
  } else if (cmd == "outer_position" || cmd == "outer_size") {
    auto h = w->hwnd();
    auto r = h ? window_rect(*h) : std::nullopt;
    if (!r) {
      call.reply.reject("window not found");
    } else if (cmd == "outer_position") {
      call.reply.resolve({{"x", r->left}, {"y", r->top}});
    } else {
      call.reply.resolve({{"width", r->right - r->left}, {"height", r->bottom - r->top}});
    }
    return true;
  }
  call.reply.resolve(nullptr);
  return true;
}

bool webview_command(const App& app, std::string_view cmd, IpcCall& call) {
  if (cmd != "create_webview_window") return false;
  const Json* o = member(call, "options");
  if (!o || !o->is_object() || !o->contains("label") || !(*o)["label"].is_string()) {
    call.reply.reject(arg_error("plugin:webview|create_webview_window", "options", "missing field `label`"));
    return true;
  }
  WindowOptions opts;
  opts.label = (*o)["label"].get<std::string>();
  opts.url = o->value("url", "");
  opts.title = o->value("title", "");
  if (o->contains("width") && o->contains("height") && (*o)["width"].is_number() && (*o)["height"].is_number())
    opts.inner_size = LogicalSize{(*o)["width"].get<double>(), (*o)["height"].get<double>()};
  opts.visible = o->value("visible", true);
  opts.focused = o->value("focus", true);
  auto made = app.create_window(std::move(opts));
  if (!made) call.reply.reject(made.error());
  else call.reply.resolve(nullptr);
  return true;
}

bool notification_command(const App& app, std::string_view cmd, IpcCall& call) {
  if (cmd != "notify") return false;
  const Json* o = member(call, "options");
  if (!o || !o->is_object()) {
    call.reply.reject(arg_error("plugin:notification|notify", "options", "expected an object"));
    return true;
  }
  auto text = [&](const char* k) {
    auto it = o->find(k);
    return it != o->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto s = app.notify(text("title"), text("body"));
  if (!s) call.reply.reject(s.error());
  else call.reply.resolve(nullptr);
  return true;
}

bool opener_command(const App& app, std::string_view cmd, IpcCall& call) {
  if (cmd != "open_url") return false;
  const Json* u = member(call, "url");
  if (!u || !u->is_string()) {
    call.reply.reject(arg_error("plugin:opener|open_url", "url", "expected a string"));
    return true;
  }
  auto s = app.open_url(u->get<std::string>());
  if (!s) call.reply.reject(s.error());
  else call.reply.resolve(nullptr);
  return true;
}

}  // namespace

bool App::module_command(std::string_view module, std::string_view command, IpcCall& call) const {
  if (!core_) return false;
  if (module == "window") return window_command(*this, command, call);
  if (module == "webview") return webview_command(*this, command, call);
  if (module == "notification") return core_->notification && notification_command(*this, command, call);
  if (module == "opener") return core_->opener && opener_command(*this, command, call);
  return false;
}

}  // namespace plat
