// The platform's own modules as far as the shell's pages use them: the
// window commands, the web view's window creation (pop-up windows of the
// web application), desktop notifications and the opener (links, and items
// shown in their folders). Every other module command is not served here.
// Arguments are read by the same rules and with the same error texts as the
// application's own commands.
#include "platform/args.hpp"
#include "platform/json_read.hpp"
#include "platform/sim/core.hpp"

#include <cmath>
#include <cstring>

namespace plat {

using detail::Core;
using detail::record;

namespace {

using Answer = Result<Json>;

// Stops a command at its first argument that cannot be read.
#define READ_ARG(var, expr)                 \
  auto var = (expr);                        \
  if (!var) return Error{var.error()}

// Window positions and sizes travel in 16-bit fields of the window messages
// (WM_MOVE signed, WM_SIZE unsigned): a window takes no more than these.
constexpr int64_t kMinCoordinate = -32768;
constexpr int64_t kMaxCoordinate = 32767;
// Sizes are unsigned, so set_size takes extents from 0 up to this limit, while positions use the
// signed pair above.
constexpr int64_t kMaxExtent = 65535;

// Logical pixels are scaled as windows are created: by the primary monitor.
double logical_scale(const App& app) {
  auto primary = app.primary_monitor();
  // Without a primary monitor, or with a scale that is not positive, logical and physical pixels
  // are taken as equal.
  return primary && primary->scale_factor > 0 ? primary->scale_factor : 1.0;
}

// A member of the object argument `key`: absent or null is nullopt.
template <class T, class Read>
Result<std::optional<T>> opt_field(const IpcCall& call, std::string_view key, const Json& object, std::string_view name,
                                   Read read) {
  const Json* v = json::find(object, name);
  // Null is treated like an absent field, so a page may send null to mean that it gives no value.
  if (!v || v->is_null()) return std::optional<T>();
  auto r = read(*v);
  // The error names both the argument and the field, giving texts of the form "field `url`: ..."
  // wrapped by arg_error.
  if (!r) return Error{arg_error(call, key, "field `" + std::string(name) + "`: " + r.error())};
  return std::optional<T>(std::move(*r));
}

// One window coordinate: an integer in physical pixels, or a number in
// logical pixels scaled to physical ones; either within [min, max].
Result<int64_t> coordinate(const Json& v, bool logical, double scale, int64_t min, int64_t max,
                           std::string_view expected) {
  // Physical values must already be integers and are range-checked as they are read.
  if (!logical) return json::read_int(v, min, max, expected);
  auto n = json::read_number(v);
  if (!n) return Error{json::type_reason(v, expected)};
  // Logical values are scaled and rounded: 100.4 at scale 1.5 gives 150.6, which becomes 151.
  const double physical = std::round(*n * scale);
  // The comparison is negated so that a NaN, for which both comparisons are false, fails the check
  // as well.
  if (!(physical >= static_cast<double>(min) && physical <= static_cast<double>(max)))
    return Error{json::value_reason(v, expected)};
  return static_cast<int64_t>(physical);
}

struct Pair {
  int64_t first = 0;
  int64_t second = 0;
};

// `value` as {"Physical":{..}}, {"Logical":{..}} or the bare pair, which is physical.
Result<Pair> read_pair(const App& app, const IpcCall& call, const char* first, const char* second, int64_t min,
                       int64_t max, std::string_view what) {
  READ_ARG(value, arg_value(call, "value"));
  // For a position this gives "a position from -32768 to 32767", the expectation quoted in every
  // field error.
  const std::string range = "a " + std::string(what) + " from " + std::to_string(min) + " to " + std::to_string(max);
  const Json* pair = *value;
  bool logical = false;
  // "Physical" is looked at before "Logical", so an object that has both is read as physical; an
  // object that has neither is itself the physical pair.
  if (const Json* p = json::find(*pair, "Physical")) {
    pair = p;
  } else if (const Json* l = json::find(*pair, "Logical")) {
    pair = l;
    logical = true;
  }
  // The unwrapped value must be an object; a bare number or text is a type error.
  if (!pair->is_object()) return Error{arg_error(call, "value", json::type_reason(*pair, "a " + std::string(what)))};
  const double scale = logical ? logical_scale(app) : 1.0;
  Pair out;
  // Both fields go through the same check, and each is written into out through its pointer.
  for (auto [name, slot] : {std::pair{first, &out.first}, std::pair{second, &out.second}}) {
    const Json* v = json::find(*pair, name);
    // A missing field has no default and is an error.
    if (!v) return Error{arg_error(call, "value", "missing field `" + std::string(name) + "`")};
    auto n = coordinate(*v, logical, scale, min, max, range);
    if (!n) return Error{arg_error(call, "value", "field `" + std::string(name) + "`: " + n.error())};
    *slot = *n;
  }
  return out;
}

// The target window: the "label" argument, else the calling window.
Result<Window> target(const App& app, const IpcCall& call) {
  READ_ARG(label, arg_opt_text(call, "label"));
  // With no "label" the command acts on the window the call came from.
  auto w = app.window(label->value_or(call.window_label));
  if (!w) return Error{"window not found"};
  return *w;
}

// ---- window ----

Answer get_all_windows(const App& app, const IpcCall&) {
  Json labels = Json::array();
  // Only the web view windows are listed, by their labels.
  for (auto& w : app.webview_windows()) labels.push_back(w.label());
  return labels;
}

Answer show(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  (void)w->show();
  return Json(nullptr);
}

Answer unminimize(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  (void)w->unminimize();
  return Json(nullptr);
}

Answer set_focus(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  (void)w->set_focus();
  return Json(nullptr);
}

Answer destroy(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  (void)w->destroy();
  return Json(nullptr);
}

Answer close(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  // Asks to close, as the title bar's button does: the window-event hook may keep it.
  auto core = Core::core_of(app);
  auto wc = Core::core_of(*w);
  (void)app.post([core, wc] {
    // The window may have been destroyed before the event loop reaches this job; it is then left
    // alone.
    if (wc->destroyed) return;
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::CloseRequested;
    // The hook gets the same event and can set prevent_close to keep the window open.
    if (core->window_event) core->window_event(Core::window_of(wc), ev);
    // The page has already had its null answer, so it never learns whether the window closed.
    if (!ev.prevent_close) (void)Core::window_of(wc).destroy();
  });
  return Json(nullptr);
}

Answer center(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  (void)record({{"op", "window.center"}, {"label", w->label()}});
  return Json(nullptr);
}

// The attention type: a bare text or {"type": text}; none is null.
Result<Json> attention_type(const IpcCall& call) {
  READ_ARG(value, arg_member(call, "value"));
  const Json* type = *value;
  // An object carries the type in its "type" member; a bare value is the type itself.
  if (type && type->is_object()) type = json::find(*type, "type");
  // An absent or null type is passed on as null, not treated as an error.
  if (!type || type->is_null()) return Json(nullptr);
  auto text = json::read_text(*type);
  if (!text) return Error{arg_error(call, "value", text.error())};
  // Only these two variant names are accepted, and they are case-sensitive.
  if (*text != "Critical" && *text != "Informational")
    return Error{arg_error(call, "value", "unknown variant `" + *text + "`, expected `Critical` or `Informational`")};
  return Json(*text);
}

Answer request_user_attention(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  READ_ARG(type, attention_type(call));
  (void)record({{"op", "window.request_user_attention"}, {"label", w->label()}, {"type", *type}});
  return Json(nullptr);
}

Answer set_always_on_top(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  // The flag is required; an absent "value" is left to arg_bool to report.
  READ_ARG(on, arg_bool(call, "value"));
  (void)record({{"op", "window.set_always_on_top"}, {"label", w->label()}, {"value", *on}});
  return Json(nullptr);
}

Answer set_title(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  READ_ARG(title, arg_text(call, "value"));
  (void)record({{"op", "window.set_title"}, {"label", w->label()}, {"title", *title}});
  return Json(nullptr);
}

Answer set_position(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  // Both coordinates must fit the signed 16-bit range, after scaling when they are logical.
  READ_ARG(p, read_pair(app, call, "x", "y", kMinCoordinate, kMaxCoordinate, "position"));
  (void)w->set_position({static_cast<int32_t>(p->first), static_cast<int32_t>(p->second)});
  return Json(nullptr);
}

Answer set_size(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  // Width and height must each lie between 0 and 65535, after scaling when they are logical.
  READ_ARG(s, read_pair(app, call, "width", "height", 0, kMaxExtent, "size"));
  (void)w->set_size({static_cast<uint32_t>(s->first), static_cast<uint32_t>(s->second)});
  return Json(nullptr);
}

Answer is_visible(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  // A failed query is passed on to the page as an error, not answered as false.
  auto v = w->is_visible();
  if (!v) return Error{v.error()};
  return Json(*v);
}

Answer current_monitor(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  auto m = w->current_monitor();
  if (!m) return Error{m.error()};
  // A window with no current monitor answers null rather than an error.
  if (!*m) return Json(nullptr);
  const Monitor& mon = **m;
  return Json{{"name", mon.name},
              {"position", {{"x", mon.position.x}, {"y", mon.position.y}}},
              {"size", {{"width", mon.size.width}, {"height", mon.size.height}}},
              {"scaleFactor", mon.scale_factor}};
}

Result<Rect> outer_rect(const App& app, const IpcCall& call) {
  READ_ARG(w, target(app, call));
  // A window without a native handle, or whose handle the desktop no longer knows, both count as
  // not found.
  auto h = w->hwnd();
  auto r = h ? window_rect(*h) : std::nullopt;
  if (!r) return Error{"window not found"};
  return *r;
}

Answer outer_position(const App& app, const IpcCall& call) {
  READ_ARG(r, outer_rect(app, call));
  return Json{{"x", r->left}, {"y", r->top}};
}

Answer outer_size(const App& app, const IpcCall& call) {
  READ_ARG(r, outer_rect(app, call));
  // The difference is computed in 64 bits, so even the widest rectangle gives a correct extent.
  return Json{{"width", static_cast<int64_t>(r->right) - r->left}, {"height", static_cast<int64_t>(r->bottom) - r->top}};
}

// ---- webview ----

// A window dimension in logical pixels that the window can take once scaled.
Result<double> logical_extent(const Json& v, double scale) {
  // The scaled value is only checked against the limit; the logical value is what is returned,
  // because inner_size is a logical size.
  auto n = coordinate(v, true, scale, 0, kMaxExtent, "a size from 0 to 65535");
  if (!n) return Error{n.error()};
  return v.get<double>();
}

Answer create_webview_window(const App& app, const IpcCall& call) {
  READ_ARG(o, arg_object(call, "options"));
  const Json& options = **o;
  const Json* label = json::find(options, "label");
  // Unlike the other options, the label is required.
  if (!label) return Error{arg_error(call, "options", "missing field `label`")};
  auto label_text = json::read_text(*label);
  if (!label_text) return Error{arg_error(call, "options", "field `label`: " + label_text.error())};
  const double scale = logical_scale(app);
  // The scale is read once, so both dimensions are checked against the same monitor scale.
  auto extent = [scale](const Json& v) { return logical_extent(v, scale); };
  READ_ARG(url, opt_field<std::string>(call, "options", options, "url", json::read_text));
  READ_ARG(title, opt_field<std::string>(call, "options", options, "title", json::read_text));
  READ_ARG(width, opt_field<double>(call, "options", options, "width", extent));
  READ_ARG(height, opt_field<double>(call, "options", options, "height", extent));
  READ_ARG(visible, opt_field<bool>(call, "options", options, "visible", json::read_bool));
  READ_ARG(focus, opt_field<bool>(call, "options", options, "focus", json::read_bool));
  WindowOptions opts;
  opts.label = std::move(*label_text);
  opts.url = url->value_or("");
  opts.title = title->value_or("");
  // The size is set only when both width and height are given; either one alone is ignored.
  if (*width && *height) opts.inner_size = LogicalSize{**width, **height};
  opts.visible = visible->value_or(true);
  // Visibility and focus both default to true when the options leave them out.
  opts.focused = focus->value_or(true);
  auto made = app.create_window(std::move(opts));
  if (!made) return Error{made.error()};
  return Json(nullptr);
}

// ---- notification, opener ----

Answer notify(const App& app, const IpcCall& call) {
  READ_ARG(o, arg_object(call, "options"));
  READ_ARG(title, opt_field<std::string>(call, "options", **o, "title", json::read_text));
  READ_ARG(body, opt_field<std::string>(call, "options", **o, "body", json::read_text));
  // A missing title or body is sent as empty text.
  auto s = app.notify(title->value_or(""), body->value_or(""));
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

Answer open_url(const App& app, const IpcCall& call) {
  READ_ARG(url, arg_text(call, "url"));
  auto s = app.open_url(*url);
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

// "paths": the items to show, each selected in its folder.
Result<std::vector<std::string>> item_paths(const IpcCall& call) {
  READ_ARG(list, arg_value(call, "paths"));
  // Anything but an array is rejected before any item is read.
  if (!(*list)->is_array()) return Error{arg_error(call, "paths", json::type_reason(**list, "a sequence"))};
  std::vector<std::string> paths;
  for (const Json& item : **list) {
    auto path = json::read_text(item);
    // A single item that is not text fails the whole list.
    if (!path) return Error{arg_error(call, "paths", path.error())};
    paths.push_back(std::move(*path));
  }
  // An empty list is an error, not a command that does nothing.
  if (paths.empty()) return Error{arg_error(call, "paths", "no path to reveal")};
  return paths;
}

Answer reveal_item_in_dir(const App& app, const IpcCall& call) {
  READ_ARG(paths, item_paths(call));
  auto s = app.reveal_item_in_dir(*paths);
  if (!s) return Error{s.error()};
  return Json(nullptr);
}

#undef READ_ARG

// One row of the command table: the module and command names, and the function that computes the
// answer.
struct ModuleCommand {
  std::string_view module;
  std::string_view name;
  Answer (*run)(const App&, const IpcCall&);
};

// The lookup scans this table linearly, so each module and name pair should appear once; a second
// row with the same pair would never be reached.
constexpr ModuleCommand kModuleCommands[] = {
    {"window", "center", center},
    {"window", "close", close},
    {"window", "destroy", destroy},
    {"window", "request_user_attention", request_user_attention},
    {"window", "set_always_on_top", set_always_on_top},
    {"window", "set_focus", set_focus},
    {"window", "set_position", set_position},
    {"window", "set_size", set_size},
    {"window", "set_title", set_title},
    {"window", "show", show},
    {"window", "unminimize", unminimize},
    {"window", "current_monitor", current_monitor},
    {"window", "get_all_windows", get_all_windows},
    {"window", "is_visible", is_visible},
    {"window", "outer_position", outer_position},
    {"window", "outer_size", outer_size},
    {"webview", "create_webview_window", create_webview_window},
    {"notification", "notify", notify},
    {"opener", "open_url", open_url},
    {"opener", "reveal_item_in_dir", reveal_item_in_dir},
};

const ModuleCommand* find_module_command(std::string_view module, std::string_view name) {
  // The match is on both names, so the same command name under another module is not found.
  for (const ModuleCommand& c : kModuleCommands)
    if (c.module == module && c.name == name) return &c;
  return nullptr;
}

}  // namespace

// Returns false when it does not serve the command, leaving the call and its reply untouched;
// returns true once the reply has been resolved or rejected.
bool App::module_command(std::string_view module, std::string_view command, IpcCall& call) const {
  // Without a core, every module command counts as not served.
  if (!core_) return false;
  // The notification and opener modules exist only when their services were registered.
  if (module == "notification" && !core_->notification) return false;
  // A command of an unregistered module counts as not served, the same as an unknown command.
  if (module == "opener" && !core_->opener) return false;
  const ModuleCommand* c = find_module_command(module, command);
  if (!c) return false;
  Answer result = c->run(*this, call);
  // Every command that is served gets exactly one answer: the value on success, or the error text
  // on failure.
  if (result) call.reply.resolve(std::move(*result));
  else call.reply.reject(result.error());
  return true;
}

}  // namespace plat
