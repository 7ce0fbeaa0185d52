// Events of the simulated desktop: world set-up and everything the
// program reacts to, each named by its member "do". Every event reads its
// members through the checked reader before it touches anything, so a
// member of the wrong type is answered with an error and changes nothing.
#include "platform/sim/core.hpp"
#include "platform/sim/members.hpp"
#include "platform/sim/sim.hpp"
#include "platform/sim/webview_choice.hpp"
#include "platform/system.hpp"

#include <algorithm>
#include <limits>
#include <sstream>

namespace plat::sim {

using detail::Core;
using detail::desktop;
using detail::note;
using detail::running_app;
using detail::WindowCore;

namespace {

Json bad(const std::string& why) { return {{"error", why}}; }

// Clock times and steps stay exact in a page's numbers, and far from overflow.
constexpr int64_t kMaxClockMs = int64_t{1} << 53;

// An event for a key that its table does not hold yet, once the table is full.
Json one_too_many(std::string_view table, std::string_view key) {
  // The message is built from the table's plural name and the key's name, for example "at most N
  // metrics are kept: this index would be one more", where N is the shared world-key limit.
  return bad("at most " + std::to_string(detail::Desktop::kMaxWorldKeys) + " " + std::string(table) +
             " are kept: this " + std::string(key) + " would be one more");
}

// Whether `table` can take `key`: it holds the key already, or has room.
template <class Table, class Key>
bool has_room(const Table& table, const Key& key) {
  // A key already in the table always passes, even when the table is full. So with a full table
  // that holds key 5, setting 5 again is allowed, while a new key 6 is refused.
  return table.size() < detail::Desktop::kMaxWorldKeys || table.count(key) > 0;
}

// Stops an event at its first member that cannot be read.
#define READ(var, expr) \
  auto var = (expr);    \
  if (!var) return bad(var.error())

// Splits the text on '+'. The last part is the key and every earlier part must be a modifier name.
// For example, "Ctrl+Shift+K" gives key "K" with kControl|kShift, and "K" alone gives key "K" with
// no modifiers. "Meta+K" is refused because "Meta" is not a known modifier.
std::optional<Shortcut> parse_shortcut(const std::string& text) {
  Shortcut s;
  std::stringstream in(text);
  std::string part;
  std::vector<std::string> parts;
  while (std::getline(in, part, '+')) parts.push_back(part);
  // An empty text yields no parts at all, so it is refused here rather than becoming an empty key.
  if (parts.empty()) return std::nullopt;
  // The key is taken off the end before the loop, so only the preceding parts are checked as
  // modifiers.
  s.key = parts.back();
  parts.pop_back();
  // A modifier named twice is ORed in twice, which changes nothing.
  for (auto& p : parts) {
    if (p == "Shift") s.modifiers |= kShift;
    else if (p == "Control" || p == "Ctrl") s.modifiers |= kControl;
    else if (p == "Alt") s.modifiers |= kAlt;
    else if (p == "Super") s.modifiers |= kSuper;
    else return std::nullopt;
  }
  return s;
}

using WindowFn = std::function<Json(const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>&)>;

// Runs `fn` with the live window named by the member "window" on the event loop.
Json on_window(const Members& m, const WindowFn& fn) {
  READ(label, m.text("window"));
  auto core = running_app();
  if (!core) return bad("no application is running");
  Json answer;
  // The window is looked up inside the loop task, so it is the window as the loop sees it. The
  // answer is read only when call_on_loop reports that the task ran.
  const bool ran = core->call_on_loop([&] {
    std::shared_ptr<WindowCore> w;
    {
      // Only the lookup holds core->mu. The pointer is copied out so that fn runs without the
      // lock, since window_event takes core->mu again itself.
      std::lock_guard lock(core->mu);
      auto it = core->windows.find(*label);
      if (it != core->windows.end()) w = it->second;
    }
    if (!w) {
      answer = bad("no window labelled " + *label);
      return;
    }
    answer = fn(core, w);
  });
  return ran ? answer : bad("the event loop is not running");
}

// Works like on_window for events that concern the whole application rather than one window.
Json on_loop(const std::function<Json(const std::shared_ptr<Core>&)>& fn) {
  auto core = running_app();
  if (!core) return bad("no application is running");
  Json answer;
  const bool ran = core->call_on_loop([&] { answer = fn(core); });
  return ran ? answer : bad("the event loop is not running");
}

Json window_event(const Members& m, WindowEvent ev) {
  // The lambda is mutable so that ev can be handed on as a changeable copy. prevent_close is read
  // only after the application's handler has run.
  return on_window(m, [ev](const std::shared_ptr<Core>& core, const std::shared_ptr<WindowCore>& w) mutable {
    if (ev.kind == WindowEvent::Kind::Resized) {
      w->size = ev.size;
      // Either dimension being zero counts as minimized. A resize to 800x0 sets minimized; a later
      // resize to 800x600 clears it.
      w->minimized = ev.size.width == 0 || ev.size.height == 0;
      detail::sync_native(*w);
    }
    if (ev.kind == WindowEvent::Kind::Moved) {
      w->position = ev.position;
      detail::sync_native(*w);
    }
    // The window-state service saves what the user moved or resized at once,
    // so a window made later under the label finds it, even before this one is gone.
    if (ev.kind == WindowEvent::Kind::Moved || ev.kind == WindowEvent::Kind::Resized) {
      std::lock_guard lock(core->mu);
      core->window_store[w->label] = {w->position, w->size};
    }
    if (ev.kind == WindowEvent::Kind::Focused) w->focused = ev.focused;
    // The application's handler sees the window's size, position and focus already updated by this
    // event.
    if (core->window_event) core->window_event(Core::window_of(w), ev);
    if (ev.kind == WindowEvent::Kind::CloseRequested) {
      // The close goes ahead unless a handler set prevent_close. The result of destroy is not
      // looked at. Only close requests answer with "prevented"; every other kind answers null.
      if (!ev.prevent_close) (void)Core::window_of(w).destroy();
      return Json{{"prevented", ev.prevent_close}};
    }
    return Json(nullptr);
  });
}

// [left, top, right, bottom] of the member `key`.
Result<Rect> rect(const Members& m, std::string_view key) {
  const Json* v = m.find(key);
  // A missing member and a member that is not an array both get the same type reason. A
  // four-member array with a non-integer element is reported under its index, for example
  // "rect[2]".
  if (!v || !v->is_array()) return Error{m.error(key, json::type_reason(v ? *v : Json(), "a sequence of 4 i32"))};
  if (v->size() != 4)
    return Error{m.error(key, "invalid length " + std::to_string(v->size()) + ", expected a sequence of 4 i32")};
  int32_t edge[4];
  for (size_t i = 0; i < 4; ++i) {
    auto n = json::read_int((*v)[i], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32");
    if (!n) return Error{m.error(std::string(key) + "[" + std::to_string(i) + "]", n.error())};
    edge[i] = static_cast<int32_t>(*n);
  }
  return Rect{edge[0], edge[1], edge[2], edge[3]};
}

// The texts of the array `key`.
Result<std::vector<std::string>> texts(const Members& m, std::string_view key) {
  // The list reader already refuses a missing or non-array member. Each element is then checked,
  // and the first one that is not text names its place, such as "args[1]".
  auto list = m.list(key);
  if (!list) return Error{list.error()};
  std::vector<std::string> out;
  for (size_t i = 0; i < (*list)->size(); ++i) {
    auto t = json::read_text((**list)[i]);
    if (!t) return Error{m.error(std::string(key) + "[" + std::to_string(i) + "]", t.error())};
    out.push_back(std::move(*t));
  }
  return out;
}

Result<size_t> toast_index(const Members& m) {
  // An index must be given, so a toast event without one is refused rather than given any index.
  if (!m.find("index")) return Error{m.error("index", "toast events need an index")};
  auto n = m.unsigned_integer("index", 0, std::numeric_limits<size_t>::max(), "usize");
  if (!n) return Error{n.error()};
  return static_cast<size_t>(*n);
}

// The handlers of the toast numbered `index` by the order toasts were shown.
Result<detail::Desktop::Toast> shown_toast(size_t index) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // toasts_shown counts every toast ever shown, while d.toasts keeps only the most recent ones.
  if (index >= d.toasts_shown) return Error{"no toast with that index"};
  // With 10 toasts shown and 4 kept, first is 6. Then index 7 maps to d.toasts[1], index 5 is no
  // longer kept, and index 10 does not exist.
  const size_t first = d.toasts_shown - d.toasts.size();
  if (index < first)
    return Error{"toast " + std::to_string(index) + " is no longer kept: only the last " +
                 std::to_string(detail::Desktop::kKeptToasts) + " toasts can be activated or dismissed"};
  // The toast is returned by value, so its handlers can be called after d.mu is released.
  return d.toasts[index - first];
}

// ---- events that drive the shell ----

Json sync(const Members&) {
  // Answers once an empty task has gone through the event loop, or at once when no application
  // runs.
  settle();
  return Json{{"synced", true}};
}

Json resize(const Members& m) {
  // Width and height default to 0, so a resize that names neither reports a minimized window.
  READ(width, m.u32("width", 0));
  READ(height, m.u32("height", 0));
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Resized;
  ev.size = {*width, *height};
  return window_event(m, ev);
}

Json move(const Members& m) {
  // A move without x or y places that edge at 0.
  READ(x, m.i32("x", 0));
  READ(y, m.i32("y", 0));
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Moved;
  ev.position = {*x, *y};
  return window_event(m, ev);
}

Json close(const Members& m) {
  // No member besides "window" is read. The answer tells whether a handler kept the window open.
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  return window_event(m, ev);
}

Json focus(const Members& m) {
  // A focus event without "focused" means the window gained focus.
  READ(focused, m.flag("focused", true));
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = *focused;
  return window_event(m, ev);
}

Json page_load(const Members& m) {
  // The kind defaults to index 1, which is "finished".
  READ(kind, m.choice("kind", 1, {"started", "finished"}));
  READ(url, m.opt_text("url"));
  return on_window(m, [&](const std::shared_ptr<Core>& core, const std::shared_ptr<WindowCore>& w) {
    PageLoadEvent ev;
    ev.kind = *kind == 0 ? PageLoadEvent::Kind::Started : PageLoadEvent::Kind::Finished;
    // Without "url" the window's current URL is reported. The window then takes the event's URL,
    // so the web view and the application handler see the same one, in that order.
    ev.url = url->value_or(w->url);
    w->url = ev.url;
    if (w->view) detail::sim_page_load(*w->view, ev);
    if (core->page_load) core->page_load(Core::window_of(w), ev);
    return Json(nullptr);
  });
}

Json download(const Members& m) {
  // The kind defaults to "finished" and success defaults to false. A missing "page" means the
  // window's current URL.
  READ(kind, m.choice("kind", 1, {"requested", "finished"}));
  READ(url, m.text("url"));
  READ(destination, m.text("destination"));
  READ(path, m.opt_text("path"));
  READ(success, m.flag("success", false));
  READ(page, m.opt_text("page"));
  return on_window(m, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
    // A window with no download handler allows every download, and the answer then has no
    // "destination".
    if (!w->options.on_download) return Json{{"allowed", true}};
    DownloadEvent ev;
    ev.kind = *kind == 0 ? DownloadEvent::Kind::Requested : DownloadEvent::Kind::Finished;
    ev.url = *url;
    ev.page = page->value_or(w->url);
    ev.destination = *destination;
    if (*path) ev.path = **path;
    ev.success = *success;
    const bool allowed = w->options.on_download(Core::window_of(w), ev);
    // The destination is read back after the handler, so a destination the handler changed is what
    // the answer reports.
    return Json{{"allowed", allowed}, {"destination", ev.destination.string()}};
  });
}

Json zoom(const Members& m) {
  // The factor defaults to 1.0 and is stored before any handler runs.
  READ(factor, m.number("factor", 1.0));
  return on_window(m, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
    w->zoom = *factor;
    // The handler list is copied first, so a handler that adds or removes zoom handlers does not
    // disturb this loop.
    auto handlers = w->zoom_handlers;
    for (auto& h : handlers) {
      Controller c(w.get());
      h(c);
    }
    return Json(nullptr);
  });
}

Json key(const Members& m) {
  // When the members are left out, the kind is key_down and no virtual key is set.
  AcceleratorKeyArgs args;
  // null stands for a reading of the key's kind or code that failed.
  args.kind = KeyEventKind::KeyDown;
  // An explicit null clears the kind. Any other value, or none, goes through the choice reader
  // with key_down as default.
  if (const Json* k = m.find("kind"); k && k->is_null()) {
    args.kind.reset();
  } else {
    READ(kind, m.choice("kind", 0, {"key_down", "key_up", "system_key_down", "system_key_up"}));
    args.kind = static_cast<KeyEventKind>(*kind);
  }
  // An absent or null "vk" leaves virtual_key as AcceleratorKeyArgs sets it by default.
  if (const Json* vk = m.find("vk"); vk && !vk->is_null()) {
    READ(code, m.u32("vk", 0));
    args.virtual_key = *code;
  }
  return on_window(m, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
    auto handlers = w->key_handlers;
    // Every handler runs, even after an earlier one has set handled. The note and the answer
    // report the value left after the last handler.
    for (auto& h : handlers) {
      Controller c(w.get());
      h(c, args);
    }
    // An unhandled key goes on to the page.
    note({{"op", "webview.key"}, {"label", w->label}, {"handled", args.handled}});
    return Json{{"handled", args.handled}};
  });
}

// The tray icon named by the member "tray" (default "main") and its options.
Result<std::pair<std::shared_ptr<Core>, TrayOptions>> tray_named(const std::shared_ptr<Core>& core,
                                                                 const std::string& id) {
  // The icon is looked up under core->mu, and its options are copied under the icon's own lock.
  // The caller therefore works on a copy with neither lock held.
  std::shared_ptr<detail::TrayCore> tray;
  {
    std::lock_guard lock(core->mu);
    auto it = core->trays.find(id);
    if (it != core->trays.end()) tray = it->second;
  }
  if (!tray) return Error{"no such tray icon"};
  std::lock_guard lock(tray->mu);
  return std::pair{core, tray->options};
}

Json tray_click(const Members& m) {
  READ(id, m.text("tray", "main"));
  // The defaults make a plain left click released: kind "click", button "left", state "up".
  READ(kind, m.choice("kind", 0, {"click", "double_click", "enter", "move", "leave"}));
  READ(button, m.choice("button", 0, {"left", "right", "middle"}));
  READ(state, m.choice("state", 0, {"up", "down"}));
  return on_loop([&](const std::shared_ptr<Core>& core) {
    auto tray = tray_named(core, *id);
    if (!tray) return bad(tray.error());
    const TrayOptions& o = tray->second;
    TrayEvent ev;
    constexpr TrayEvent::Kind kinds[] = {TrayEvent::Kind::Click, TrayEvent::Kind::DoubleClick, TrayEvent::Kind::Enter,
                                         TrayEvent::Kind::Move, TrayEvent::Kind::Leave};
    constexpr TrayEvent::Button buttons[] = {TrayEvent::Button::Left, TrayEvent::Button::Right,
                                             TrayEvent::Button::Middle};
    // The choice indexes follow the order of these arrays, so choice 3 is Move and button 2 is
    // Middle.
    ev.kind = kinds[*kind];
    ev.button = buttons[*button];
    ev.state = *state == 1 ? TrayEvent::ButtonState::Down : TrayEvent::ButtonState::Up;
    if (o.on_event) o.on_event(core->app(), ev);
    // The check uses the copied options, so a handler that changes the icon's options does not
    // affect this click. For example, a released left click with menu_on_left_click false opens
    // nothing, and a double click never does.
    const bool opens = ev.kind == TrayEvent::Kind::Click && ev.state == TrayEvent::ButtonState::Up &&
                       (ev.button == TrayEvent::Button::Right ||
                        (ev.button == TrayEvent::Button::Left && o.menu_on_left_click));
    if (opens && o.menu) note({{"op", "tray.menu_open"}, {"id", o.id}, {"menu", o.menu->describe()}});
    return Json(nullptr);
  });
}

Json tray_menu(const Members& m) {
  // "tray" picks the icon and "id" is the menu item passed to on_menu. An icon without a menu
  // handler answers null and does nothing.
  READ(id, m.text("tray", "main"));
  READ(item, m.text("id"));
  return on_loop([&](const std::shared_ptr<Core>& core) {
    auto tray = tray_named(core, *id);
    if (!tray) return bad(tray.error());
    if (tray->second.on_menu) tray->second.on_menu(core->app(), *item);
    return Json(nullptr);
  });
}

Json hotkey(const Members& m) {
  READ(text, m.text("shortcut"));
  READ(state, m.choice("state", 0, {"pressed", "released"}));
  // The shortcut is parsed before the loop is reached, so an unknown modifier is refused even when
  // no application runs.
  auto sc = parse_shortcut(*text);
  if (!sc) return bad("unknown shortcut");
  return on_loop([&](const std::shared_ptr<Core>& core) {
    bool registered;
    {
      std::lock_guard lock(core->mu);
      // The lookup uses the parsed shortcut's text, not the raw member.
      registered = core->hotkeys.count(sc->text()) > 0;
    }
    // An unregistered combination reaches the focused program instead.
    if (!registered || !core->shortcut_handler) return Json{{"delivered", false}};
    // State choice 1 is "released"; every other value means pressed.
    core->shortcut_handler(core->app(), *sc, *state == 1 ? ShortcutState::Released : ShortcutState::Pressed);
    return Json{{"delivered", true}};
  });
}

Json second_instance(const Members& m) {
  // Both "args" and "cwd" are required. An empty args list is passed on as it is.
  READ(args, texts(m, "args"));
  READ(cwd, m.text("cwd"));
  return on_loop([&](const std::shared_ptr<Core>& core) {
    if (!core->has_single_instance) return bad("no single-instance service");
    // With the service present but no callback set, the event still answers null.
    if (core->single_instance) core->single_instance(core->app(), *args, *cwd);
    return Json(nullptr);
  });
}

Json screenshot(const Members& m) {
  READ(path, m.text("path"));
  // An empty path is refused before any window is looked for.
  if (path->empty()) return bad(m.error("path", "a screenshot needs a path"));
  return on_window(m, [&](const std::shared_ptr<Core>&, const std::shared_ptr<WindowCore>& w) {
    if (!w->view) return bad("the window has no web view");
    if (Status s = w->view->screenshot(*path); !s) return bad(s.error());
    return Json{{"screenshot", *path}};
  });
}

// The notification platform calls back on a thread of its own.
void on_toast_thread(std::function<void()> fn) { std::thread(std::move(fn)).join(); }

// What a toast handler posted has run: the action, the script or window
// operation it queued, and the navigation that a refused script queues.
void settle_toast_action() {
  // Each settle returns at once when no application runs, so without a shell this waits for
  // nothing.
  for (int hop = 0; hop < 3; ++hop) settle();
}

// What the notification platform reports: "no_args" true for an activation
// without arguments; "arguments" and "input" (values of any type) only when
// given. The handlers' posted work has run when the event is answered, and
// so have the window operations that work queued in turn.
Json toast_activate(const Members& m) {
  READ(index, toast_index(m));
  // With no_args true, "arguments" and "input" are still checked but never used, and the handler
  // receives nullopt.
  READ(no_args, m.flag("no_args", false));
  READ(arguments, m.opt_text("arguments"));
  std::optional<toast::Activated> a;
  if (!*no_args) {
    a.emplace();
    a->arguments = std::move(*arguments);
    if (const Json* input = m.find("input"); input && !input->is_null()) {
      // The object reader only checks that "input" is a map. The values are then copied from the
      // raw member.
      READ(fields, m.object("input"));
      a->user_input.emplace();
      for (auto& [k, v] : input->items()) (*a->user_input)[k] = v;
    }
  }
  // The toast is found only after every member has been read, so a bad member never reaches a
  // handler.
  READ(t, shown_toast(*index));
  // on_plain takes precedence: a toast that has one never calls on_activated. The joined thread
  // means the handler has finished before the settling starts.
  on_toast_thread([&] {
    if (t->on_plain) t->on_plain();
    else if (t->on_activated) t->on_activated(a);
  });
  settle_toast_action();
  return nullptr;
}

// A null or absent "reason" is a dismissal whose reason cannot be read.
Json toast_dismiss(const Members& m) {
  READ(index, toast_index(m));
  std::optional<toast::DismissReason> reason;
  if (const Json* r = m.find("reason"); r && !r->is_null()) {
    // Reasons 0 to 2 are cast straight to DismissReason, so their meaning follows that type's
    // order.
    READ(read, m.integer("reason", 0, 0, 2, "a dismissal reason from 0 to 2"));
    reason = static_cast<toast::DismissReason>(*read);
  }
  READ(t, shown_toast(*index));
  on_toast_thread([&] {
    if (t->on_dismissed) t->on_dismissed(reason);
  });
  settle_toast_action();
  return nullptr;
}

Json clock(const Members& m) {
  // A clock event with no members selects the virtual clock starting at 0.
  READ(is_virtual, m.flag("virtual", true));
  // The start is checked even when the real clock is chosen, although only the virtual branch uses
  // it.
  READ(start, m.integer("start", 0, 0, kMaxClockMs, "ms since the epoch from 0 to 2^53"));
  if (*is_virtual) {
    use_virtual_clock(*start);
  } else {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    d.virtual_clock = false;
    // Every thread waiting on clock_cv is woken so that it can see the virtual clock is off.
    d.clock_cv.notify_all();
  }
  return nullptr;
}

// A console cannot see when a thread of the shell has begun a sleep (the
// update loop's first one begins while the shell starts): this waits, up
// to 10 s, until at least `at_least` threads sleep on the virtual clock.
// Without a running shell nothing will: it answers at once.
Json sleepers_event(const Members& m) {
  // The pred stores each count it sees in now. The answer is therefore the last count read, even
  // when the wait times out. An at_least of 0 succeeds on the first check.
  READ(at_least, m.integer("at_least", 0, 0, 1'000'000, "a count from 0 to 1000000"));
  int now = sleepers();
  if (running()) wait_until([&] { return (now = sleepers()) >= *at_least; }, std::chrono::seconds(10));
  return Json{{"sleepers", now}};
}

Json advance_clock(const Members& m) {
  // A zero duration is accepted.
  READ(ms, m.integer("ms", 0, 0, kMaxClockMs, "a duration in ms from 0 to 2^53"));
  advance(*ms);
  return nullptr;
}

// ---- events that set up the world ----

Json monitors(const Members& m) {
  // The whole list replaces the previous monitors, so an empty list leaves none.
  READ(list, m.list("list"));
  std::vector<Monitor> out;
  for (size_t i = 0; i < (*list)->size(); ++i) {
    const Json& item = (**list)[i];
    if (!item.is_object()) return bad(m.error("list[" + std::to_string(i) + "]", json::type_reason(item, "a map")));
    Members mon = m.item(item, i, "list");
    READ(name, mon.text("name"));
    // Position defaults to 0,0, size to 0x0 and scale to 1.0.
    READ(x, mon.i32("x", 0));
    READ(y, mon.i32("y", 0));
    READ(width, mon.u32("width", 0));
    READ(height, mon.u32("height", 0));
    READ(scale, mon.number("scale", 1.0));
    out.push_back({std::move(*name), {*x, *y}, {*width, *height}, *scale});
  }
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.monitors = std::move(out);
  return nullptr;
}

Json outputs(const Members& m) {
  // The optional error text is stored on every call, so leaving it out replaces an earlier error
  // with none.
  READ(error, m.opt_text("error"));
  READ(list, m.list("adapters"));
  std::vector<DisplayAdapter> adapters;
  for (size_t i = 0; i < (*list)->size(); ++i) {
    const Json& outs = (**list)[i];
    const std::string where = "adapters[" + std::to_string(i) + "]";
    if (!outs.is_array()) return bad(m.error(where, json::type_reason(outs, "a sequence")));
    DisplayAdapter ad;
    for (size_t j = 0; j < outs.size(); ++j) {
      if (!outs[j].is_object())
        return bad(m.error(where + "[" + std::to_string(j) + "]", json::type_reason(outs[j], "a map")));
      // The prefix names the output's place, for example "adapters[0][1]." for the second output
      // of the first adapter, so a bad member's error says where it sits.
      Members o(outs[j], m.event(), where + "[" + std::to_string(j) + "].");
      READ(name, o.text("name"));
      READ(attached, o.flag("attached", true));
      Rect r;
      // Without "rect" the output keeps a default-constructed Rect. Without "attached" it counts
      // as attached.
      if (o.find("rect")) {
        READ(read, rect(o, "rect"));
        r = *read;
      }
      ad.outputs.push_back({std::move(*name), *attached, r});
    }
    adapters.push_back(std::move(ad));
  }
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.adapters = std::move(adapters);
  d.adapters_error = *error;
  return nullptr;
}

Json native_window(const Members& m) {
  // Each member is checked even when the window is being removed.
  READ(hwnd, m.unsigned_integer("hwnd", 0, std::numeric_limits<Hwnd>::max(), "u64"));
  READ(remove, m.flag("remove", false));
  std::optional<Rect> r;
  if (m.find("rect")) {
    READ(read, rect(m, "rect"));
    r = *read;
  }
  // null: the frame bounds cannot be read.
  std::optional<std::optional<Rect>> frame;
  if (const Json* f = m.find("frame")) {
    if (f->is_null()) {
      frame.emplace();
    } else {
      READ(read, rect(m, "frame"));
      frame.emplace(*read);
    }
  }
  std::optional<bool> visible, iconic;
  if (m.find("visible")) {
    READ(v, m.flag("visible", true));
    visible = *v;
  }
  if (m.find("iconic")) {
    READ(i, m.flag("iconic", false));
    iconic = *i;
  }
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // Removing an unknown hwnd is not an error, and the other members are ignored.
  if (*remove) {
    d.natives.erase(*hwnd);
    return nullptr;
  }
  if (!has_room(d.natives, *hwnd)) return one_too_many("native windows", "hwnd");
  // A new hwnd starts from the entry's defaults. Only the members given in this event change it,
  // so several events can build one window up.
  auto& n = d.natives[*hwnd];
  if (r) n.rect = *r;
  if (frame) n.frame = *frame;
  if (visible) n.visible = *visible;
  if (iconic) n.iconic = *iconic;
  return nullptr;
}

Json idle(const Members& m) {
  // The outer optional tells whether the member was given at all. An absent member leaves the
  // stored value as it was.
  std::optional<std::optional<uint32_t>> last_input;  // inner null: the query fails
  if (const Json* l = m.find("last_input")) {
    if (l->is_null()) {
      last_input.emplace();
    } else {
      READ(tick, m.u32("last_input", 0));
      last_input.emplace(*tick);
    }
  }
  std::optional<uint32_t> tick;
  // A tick left out keeps the previous tick.
  if (m.find("tick")) {
    READ(t, m.u32("tick", 0));
    tick = *t;
  }
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  if (last_input) d.last_input = *last_input;
  if (tick) d.tick = *tick;
  return nullptr;
}

Json key_state(const Members& m) {
  READ(vk, m.i32("vk", 0));
  READ(down, m.flag("down", false));
  // The state defaults to -128 for a key held down and 0 otherwise. An explicit "state" overrides
  // "down": down true without a state stores -128.
  READ(state, m.integer("state", *down ? -128 : 0, std::numeric_limits<int16_t>::min(),
                        std::numeric_limits<int16_t>::max(), "i16"));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  if (!has_room(d.keys, *vk)) return one_too_many("key states", "vk");
  d.keys[*vk] = static_cast<int16_t>(*state);
  return nullptr;
}

Json metric(const Members& m) {
  // Both members default to 0, so an empty event sets metric 0 to 0.
  READ(index, m.i32("index", 0));
  READ(value, m.i32("value", 0));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  if (!has_room(d.metrics, *index)) return one_too_many("metrics", "index");
  d.metrics[*index] = *value;
  return nullptr;
}

Json folder(const Members& m) {
  READ(name, m.text("name"));
  READ(path, m.opt_text("path"));
  Folder f;
  // Only these four names are known. Any other name is refused before the desktop is touched.
  if (*name == "roaming") f = Folder::RoamingAppData;
  else if (*name == "temp") f = Folder::Temp;
  else if (*name == "downloads") f = Folder::Downloads;
  else if (*name == "desktop") f = Folder::Desktop;
  else return bad("unknown folder");
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.folders[static_cast<int>(f)] = *path;  // nullopt: cannot be resolved
  return nullptr;
}

Json exe(const Members& m) {
  READ(path, m.opt_text("path"));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // Leaving out "path" stores an empty string.
  d.exe = path->value_or(std::string());  // empty: unavailable
  return nullptr;
}

Json autostart(const Members& m) {
  // Autostart defaults to off; "present" below defaults to true.
  READ(enabled, m.flag("enabled", false));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.autostart_enabled = *enabled;
  return nullptr;
}

Json icon_resource(const Members& m) {
  READ(present, m.flag("present", true));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.icon_resource = *present;
  return nullptr;
}

Json command_line(const Members& m) {
  // The event named "args" replaces the whole command line, and an empty list leaves none.
  READ(list, texts(m, "list"));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.args = std::move(*list);
  return nullptr;
}

Json trust_ca(const Members& m) {
  READ(path, m.text("path"));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // Only one file is kept; a later event replaces it.
  d.ca_file = std::move(*path);
  return nullptr;
}

// Downloads to HOST:PORT connect to the address "to" instead; TLS is still checked for HOST.
Json connect_to(const Members& m) {
  READ(host, m.text("host"));
  READ(port, m.integer("port", 0, 1, 65535, "a port from 1 to 65535"));
  READ(to, m.text("to"));
  if (host->empty() || *port < 1 || host->find(':') != std::string::npos || to->find(':') == std::string::npos)
    return bad("connect_to needs a host, a port from 1 to 65535 and \"to\" as ADDRESS:PORT");
  const std::string key = *host + ":" + std::to_string(*port);
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // A second rule for the same host and port replaces the first.
  if (!has_room(d.connect_to, key)) return one_too_many("connect_to rules", "host and port");
  d.connect_to[key] = std::move(*to);
  return nullptr;
}

// The download limits, shortened for a test; a member left out takes the system's figure.
Json download_limits(const Members& m) {
  constexpr int64_t kDay = 86'400;
  // Every member left out falls back to a default-constructed DownloadLimits, not to the values
  // set earlier. A call with no members therefore restores the system figures.
  const DownloadLimits system;
  READ(connect, m.integer("connect_s", system.connect.count(), 1, kDay, "seconds from 1 to 86400"));
  READ(bytes, m.integer("low_speed_bytes", system.low_speed_bytes, 1, std::numeric_limits<int32_t>::max(),
                        "bytes a second from 1 to 2^31-1"));
  READ(slow, m.integer("low_speed_s", system.low_speed_time.count(), 1, kDay, "seconds from 1 to 86400"));
  std::optional<std::chrono::seconds> whole;
  // An absent or null "whole_s" stores nullopt, which removes any earlier overall limit.
  if (const Json* w = m.find("whole_s"); w && !w->is_null()) {
    READ(given, m.integer("whole_s", 0, 1, kDay, "seconds from 1 to 86400"));
    whole = std::chrono::seconds(*given);
  }
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.download_limits = {std::chrono::seconds(*connect), static_cast<uint32_t>(*bytes), std::chrono::seconds(*slow)};
  d.download_max_time = whole;
  return nullptr;
}

Json webview(const Members& m) {
  READ(config, read_webview_choice(m));
  READ(start, m.flag("start", false));
  // The profile check applies only when a Chromium browser is to be started now.
  if (*start && config->engine == "chromium" && config->profile.empty())
    return bad(m.error("profile", "a browser started early needs a profile"));
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    // The choice is stored before any start is tried, so it stays in place even when the start
    // fails.
    d.webview = *config;
  }
  // The browser starts now, so that the next start of the shell finds it running.
  if (*start && config->engine == "chromium") {
    // The engine handle itself is not kept; only a failure to start is reported.
    READ(made, detail::web_engine({}));
  }
  return nullptr;
}

Json running_instance(const Members& m) {
  READ(present, m.flag("present", true));
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.second_instance_running = *present;
  return nullptr;
}

Json fail(const Members& m) {
  READ(op, m.text("op"));
  READ(error, m.text("error", "simulated failure"));
  // "times" defaults to 1 and "error" to a fixed text.
  READ(times, m.i32("times", 1));
  const Json* match = m.find("match");
  if (match && !match->is_null() && !match->is_object()) return bad(m.error("match", json::type_reason(*match, "a map")));
  // An absent match is stored as a null Json. An absent "match" and a null "match" therefore count
  // as the same match.
  detail::Desktop::Failure f{std::move(*op), match ? *match : Json(), std::move(*error), *times};
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // A failure for the same op and match replaces the pending one.
  auto same = std::find_if(d.failures.begin(), d.failures.end(),
                           [&](const detail::Desktop::Failure& p) { return p.op == f.op && p.match == f.match; });
  // Replacing a pending failure is allowed even when the list is full; only a new op and match
  // pair is refused.
  if (same != d.failures.end()) *same = std::move(f);
  else if (d.failures.size() < detail::Desktop::kMaxWorldKeys) d.failures.push_back(std::move(f));
  else return one_too_many("pending failures", "op and match");
  return nullptr;
}

#undef READ

// One entry of the table that drive searches by name.
struct Event {
  std::string_view name;
  Json (*run)(const Members&);
};

// The names are the values of "do". Some differ from their functions: "args" runs command_line,
// "advance" runs advance_clock and "sleepers" runs sleepers_event.
constexpr Event kEvents[] = {
    {"sync", sync},
    {"resize", resize},
    {"move", move},
    {"close", close},
    {"focus", focus},
    {"page_load", page_load},
    {"download", download},
    {"zoom", zoom},
    {"key", key},
    {"tray_click", tray_click},
    {"tray_menu", tray_menu},
    {"hotkey", hotkey},
    {"second_instance", second_instance},
    {"screenshot", screenshot},
    {"toast_activate", toast_activate},
    {"toast_dismiss", toast_dismiss},
    {"clock", clock},
    {"advance", advance_clock},
    {"sleepers", sleepers_event},
    {"monitors", monitors},
    {"outputs", outputs},
    {"native_window", native_window},
    {"idle", idle},
    {"key_state", key_state},
    {"metric", metric},
    {"folder", folder},
    {"exe", exe},
    {"autostart", autostart},
    {"icon_resource", icon_resource},
    {"args", command_line},
    {"trust_ca", trust_ca},
    {"connect_to", connect_to},
    {"download_limits", download_limits},
    {"webview", webview},
    {"running_instance", running_instance},
    {"fail", fail},
};

}  // namespace

// Gives the running application's handle, or nullopt when none runs.
std::optional<App> running() {
  auto core = running_app();
  if (!core) return std::nullopt;
  return core->app();
}

void settle() {
  auto core = running_app();
  // Pushes an empty task through the event loop. Nothing happens when no application runs.
  if (core) core->call_on_loop([] {});
}

void end_webviews() { detail::end_browser(); }

// Reads the loop's queue length under loop_mu, and gives 0 without an application.
size_t queued() {
  auto core = running_app();
  if (!core) return 0;
  std::lock_guard lock(core->loop_mu);
  return core->queue.size();
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The predicate is checked at least once, even with a zero timeout. After the deadline it is
  // checked once more before the wait gives up.
  for (;;) {
    // Settling before each check lets posted work run before the predicate looks at its effects.
    settle();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Sleeping briefly between polls keeps the wait from spinning; a 10 s timeout allows about
    // 5000 polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Json drive(const Json& e) {
  const Json* what = json::find(e, "do");
  if (!what || !what->is_string()) return bad("an event is an object with a member \"do\"");
  const std::string& name = what->get_ref<const std::string&>();
  // "invoke" is handled before the table. Its answer is awaited for up to 60 s and a timeout
  // answers "no answer".
  if (name == "invoke") {
    auto f = invoke(e);
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return bad("no answer");
    return f.get();
  }
  for (const Event& ev : kEvents)
    if (ev.name == name) return ev.run(Members(e, name));
  return bad("unknown event " + name);
}

}  // namespace plat::sim
