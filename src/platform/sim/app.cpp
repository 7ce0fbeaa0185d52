// The simulated application: builder, event loop, typed state, windows
// and their web views.
#include "platform/sim/core.hpp"
#include "platform/sim/sim.hpp"
#include "platform/sim/webview_choice.hpp"
#include "platform/system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <future>
#include <random>

namespace plat {
namespace detail {

// Queues `fn` under `loop_mu` and wakes the loop. It is refused before the loop starts (`running`
// false) and once `App::exit` has set `stopping`, so work that could never run fails here instead
// of waiting in the queue. Jobs run one at a time in the order they were posted.
Status Core::post(std::function<void()> fn) {
  std::lock_guard lock(loop_mu);
  if (!running || stopping) return Status::fail("the event loop is not running");
  queue.push_back(std::move(fn));
  loop_cv.notify_all();
  return {};
}

// Runs `fn` on the loop thread and returns only after it has finished. On the loop thread itself
// it calls `fn` directly, because posting and waiting there would block the loop on its own job.
// Returns false only when the post is refused, and then `fn` never runs. Callers capture locals by
// reference, which works because this call waits.
bool Core::call_on_loop(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == loop_thread) {
    fn();
    return true;
  }
  // The promise is shared so that the queued job and this waiting caller each hold it.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  if (!post([fn, done] {
        fn();
        done->set_value();
      }))
    return false;
  fut.wait();
  return true;
}

// Copies a window's visibility, minimized state and rectangle into the desktop's record for its
// hwnd, under the desktop lock. `operator[]` makes the record if none exists yet. The frame is set
// equal to the rectangle.
void sync_native(const WindowCore& w) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto& n = d.natives[w.hwnd];
  n.visible = w.visible;
  n.iconic = w.minimized;
  // Sizes come from outside as u32: the far edges are clamped to what a Rect holds.
  auto edge = [](int32_t from, uint32_t extent) {
    // The sum is done in 64 bits so it cannot overflow. For example, from 2147483000 with extent
    // 1000 gives 2147484000, which is clamped to 2147483647. From -100 with extent 300 gives 200.
    return static_cast<int32_t>(std::min<int64_t>(int64_t{from} + extent, std::numeric_limits<int32_t>::max()));
  };
  n.rect = Rect{w.position.x, w.position.y, edge(w.position.x, w.size.width), edge(w.position.y, w.size.height)};
  n.frame = n.rect;
}

// Runs on the loop. The `destroyed` flag makes it act once per window, even when both
// `Window::destroy` and the view's `gone` event ask for it. It is set first, so ops already queued
// for this window see it and skip. Next the view is closed and the native record dropped. Then the
// window leaves the maps, its geometry is stored, and the destruction is recorded and reported.
void Core::destroy_now(const std::shared_ptr<WindowCore>& w) {
  if (w->destroyed) return;
  w->destroyed = true;
  if (w->view) w->view->close();
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    d.natives.erase(w->hwnd);
  }
  {
    std::lock_guard lock(mu);
    auto it = windows.find(w->label);
    // The label may already belong to a newer window, because `Window::destroy` frees it before
    // this runs. Only this window's own entry is erased.
    if (it != windows.end() && it->second == w) windows.erase(it);
    std::erase(order, w);
    // Position and size are stored under the label whatever the window-state flags are.
    // `create_window` reads them back only when `window_state` is set.
    window_store[w->label] = {w->position, w->size};
  }
  note({{"op", "window.destroyed"}, {"label", w->label}});
  if (window_event) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Destroyed;
    window_event(Core::window_of(w), ev);
  }
}

}  // namespace detail

using detail::Core;
using detail::desktop;
using detail::note;
using detail::record;
using detail::WindowCore;

// ---- Reply ----

struct Reply::State {
  // Guards `answered` and the hand-over of `sink` between threads.
  std::mutex mu;
  Sink sink;
  bool answered = false;
  // A call that nobody answered was dropped: the sink hears of it with a
  // discarded value.
  ~State() {
    // Runs when the last copy of a `Reply` goes away. A call whose handler dropped its reply still
    // ends, with a discarded value, which no reject carries.
    if (!answered && sink) sink(false, Json(Json::value_t::discarded));
  }
};

// Copies of a `Reply` share this one `State`, so whichever copy answers first is the answer for
// all of them.
Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The first answer wins: later `resolve` or `reject` calls return at the check below. The flag is
// set and the sink taken under the lock, but the sink runs after the lock is released. This lets
// it call `answered()` on the same reply without deadlocking. A `Reply` without state ignores
// every call.
void Reply::resolve(Json value) const {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mu);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  if (sink) sink(true, std::move(value));
}

// Same steps as `resolve`. The sink gets false with the text as a JSON string, which tells a
// rejection apart from the discarded value of a dropped call.
void Reply::reject(std::string text) const {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mu);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  if (sink) sink(false, Json(std::move(text)));
}

// A default `Reply`, which has no state, reports that it was never answered.
bool Reply::answered() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->answered;
}

// The message names the limit from `kMaxArgDepth`, so it stays right if that constant changes.
std::string too_deep_arguments() {
  return "the arguments nest arrays and objects deeper than " + std::to_string(kMaxArgDepth) + " levels";
}

std::string handler_failure(std::string_view cmd, std::string_view what) {
  return "command `" + std::string(cmd) + "` failed: " + std::string(what);
}

const std::string& invoke_key() {
  // The key is built on the first call only; a function-local static is initialised once even
  // under concurrent first calls. Every later call returns the same 32 characters, each one a
  // `random_device` draw modulo 16 mapped to a hex digit.
  static const std::string key = [] {
    std::random_device rd;
    std::string k;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) k += hex[rd() % 16];
    return k;
  }();
  return key;
}

// Modifiers are written in a fixed order whatever order they were set in. For example, Control
// plus Shift with key `K` gives `Shift+Control+K`. `register_hotkey` keys on this text, so one
// combination always maps to one entry.
std::string Shortcut::text() const {
  std::string t;
  if (modifiers & kShift) t += "Shift+";
  if (modifiers & kControl) t += "Control+";
  if (modifiers & kAlt) t += "Alt+";
  if (modifiers & kSuper) t += "Super+";
  return t + key;
}

// ---- Controller ----

Result<double> Controller::zoom_factor() const {
  // `record` can fail a query; that failure is passed on as the error instead of a zoom value.
  if (auto s = record({{"op", "webview.get_zoom"}, {"label", w_->label}}); !s) return Error{s.error()};
  return w_->zoom;
}

// Applies the change right away on the calling thread; nothing is queued. Zoom handlers run only
// when the factor actually changes, so setting 1.0 twice notifies once.
Status Controller::set_zoom_factor(double factor) const {
  if (auto s = record({{"op", "webview.set_zoom"}, {"label", w_->label}, {"factor", factor}}); !s) return s;
  const bool changed = factor != w_->zoom;
  w_->zoom = factor;
  if (w_->view) w_->view->set_zoom(factor);
  if (changed) {
    // The handler list is copied first. A handler that adds another handler then cannot invalidate
    // this loop, and the new handler first runs on the next change.
    auto handlers = w_->zoom_handlers;
    for (auto& h : handlers) {
      Controller c(w_);
      h(c);
    }
  }
  return {};
}

// The setting is stored on the window even without a view, and is passed to the view only when one
// exists.
Status Controller::set_is_visible(bool visible) const {
  if (auto s = record({{"op", "webview.set_visible"}, {"label", w_->label}, {"visible", visible}}); !s) return s;
  w_->webview_visible = visible;
  return w_->view ? w_->view->set_visible(visible) : Status{};
}

// Only `Low` is recorded as `low`; every other level is recorded as `normal`.
Status Controller::set_memory_usage_target(MemoryTarget level) const {
  if (auto s = record({{"op", "webview.set_memory_target"},
                       {"label", w_->label},
                       {"level", level == MemoryTarget::Low ? "low" : "normal"}});
      !s)
    return s;
  w_->memory = level;
  return w_->view ? w_->view->set_memory_target(level) : Status{};
}

// Handlers only accumulate; nothing here removes one.
Status Controller::add_zoom_factor_changed(std::function<void(Controller&)> handler) const {
  if (auto s = record({{"op", "webview.add_zoom_changed"}, {"label", w_->label}}); !s) return s;
  w_->zoom_handlers.push_back(std::move(handler));
  return {};
}

Status Controller::add_accelerator_key_pressed(std::function<void(Controller&, AcceleratorKeyArgs&)> handler) const {
  if (auto s = record({{"op", "webview.add_accelerator_key"}, {"label", w_->label}}); !s) return s;
  w_->key_handlers.push_back(std::move(handler));
  return {};
}

// ---- Window ----

const std::string& Window::label() const {
  // A static empty string, so an empty `Window` can still return a reference that stays valid.
  static const std::string none;
  return core_ ? core_->label : none;
}

App Window::app() const { return core_ && core_->core ? core_->core->app() : App(); }

namespace {

// Queues one window operation: fails at once when the desktop refuses it
// (or the loop is gone), else applies `apply` on the loop in order. An
// operation whose record depends on its outcome writes it in `apply`.
Status queue_op(const std::shared_ptr<WindowCore>& w, Json op, std::function<void(WindowCore&)> apply,
                bool recorded_by_apply = false) {
  // The label is added before the failure check, so both the check and the record see it. The
  // `apply` step runs later on the loop, in the order the ops were queued from any thread. If the
  // window was destroyed by then, the op is neither applied nor recorded. After `apply`,
  // `sync_native` copies the new state to the desktop.
  if (!w) return Status::fail("no such window");
  op["label"] = w->label;
  Core* core = w->core;
  // Failures are decided when the operation is asked for, as queuing errors.
  if (auto error = detail::take_failure(op)) {
    op["error"] = *error;
    note(op);
    return Status::fail(*error);
  }
  return core->post([w, op = std::move(op), apply = std::move(apply), recorded_by_apply] {
    if (w->destroyed) return;
    // An op whose record depends on its outcome writes that record itself inside `apply`.
    if (!recorded_by_apply) note(op);
    if (apply) apply(*w);
    detail::sync_native(*w);
  });
}

}  // namespace

Status Window::unminimize() const {
  return queue_op(core_, {{"op", "window.unminimize"}}, [](WindowCore& w) { w.minimized = false; });
}
Status Window::show() const {
  // Updates both the window's own flag and whether its view is shown.
  return queue_op(core_, {{"op", "window.show"}}, [](WindowCore& w) {
    w.visible = true;
    if (w.view) w.view->set_shown(true);
  });
}
Status Window::hide() const {
  return queue_op(core_, {{"op", "window.hide"}}, [](WindowCore& w) {
    w.visible = false;
    if (w.view) w.view->set_shown(false);
  });
}
Status Window::set_focus() const {
  return queue_op(core_, {{"op", "window.set_focus"}}, [](WindowCore& w) { w.focused = true; });
}
// The size stays physical; `sync_native` rebuilds the rectangle's far edges from it after `apply`.
Status Window::set_size(PhysicalSize size) const {
  return queue_op(core_, {{"op", "window.set_size"}, {"width", size.width}, {"height", size.height}},
                  [size](WindowCore& w) {
                    w.size = size;
                    if (w.view) w.view->set_size(size);
                  });
}
Status Window::set_position(PhysicalPos pos) const {
  return queue_op(core_, {{"op", "window.set_position"}, {"x", pos.x}, {"y", pos.y}},
                  [pos](WindowCore& w) { w.position = pos; });
}
Status Window::set_ignore_cursor_events(bool ignore) const {
  return queue_op(core_, {{"op", "window.set_ignore_cursor_events"}, {"ignore", ignore}},
                  [ignore](WindowCore& w) { w.ignore_cursor = ignore; });
}
Status Window::set_overlay_icon(std::optional<Image> icon) const {
  // The summary is taken before the call. The order in which the arguments are evaluated is
  // unspecified, and the lambda's capture moves `icon` away.
  Json summary = detail::image_summary(icon);
  return queue_op(core_, {{"op", "window.set_overlay_icon"}, {"icon", summary}},
                  [icon = std::move(icon)](WindowCore& w) { w.overlay = icon; });
}
// The queued form of `Controller::set_zoom_factor`. Handlers run only on a real change, over a
// copied list. It records through `queue_op` rather than through `record`.
Status Window::set_zoom(double factor) const {
  return queue_op(core_, {{"op", "webview.set_zoom"}, {"factor", factor}}, [factor](WindowCore& w) {
    const bool changed = w.zoom != factor;
    w.zoom = factor;
    if (w.view) w.view->set_zoom(factor);
    if (changed) {
      auto handlers = w.zoom_handlers;
      for (auto& h : handlers) {
        Controller c(&w);
        h(c);
      }
    }
  });
}
Status Window::eval(std::string script) const {
  // The whole script text goes into the record.
  return queue_op(core_, {{"op", "webview.eval"}, {"script", script}}, [script](WindowCore& w) {
    if (w.view) w.view->eval(script);
  });
}
Status Window::eval_in(std::vector<std::string> origins, std::string script,
                       std::function<void(EvalOutcome)> done, std::string once) const {
  // Recorded by its outcome once the view knows it: an evaluation when it
  // ran, a refused one when the document was another, one that found no
  // document; a failure to queue it fails as `eval` does.
  std::weak_ptr<WindowCore> ww = core_;
  // `queue_op` is told that `apply` records the op, so the only record is the outcome written by
  // `finish`.
  return queue_op(
      core_, {{"op", "webview.eval"}, {"script", script}},
      [ww, origins = std::move(origins), script, done = std::move(done), once = std::move(once)](WindowCore& w) {
        // `finish` may be called from the view's own thread. Weak pointers keep it from holding
        // the application or the window alive.
        std::weak_ptr<Core> wc = w.core->weak_from_this();
        auto finish = [wc, ww, label = w.label, script, done](EvalOutcome outcome) {
          // Indexed by the outcome's integer value, so these entries must stay in the order of
          // `EvalOutcome`'s values.
          static constexpr const char* kOps[] = {"webview.eval", "webview.eval_refused", "webview.eval_no_document"};
          note({{"op", kOps[static_cast<int>(outcome)]}, {"label", label}, {"script", script}});
          if (!done) return;
          auto c = wc.lock();
          if (!c) return;
          // `done` always runs on the loop: directly when `finish` is already there, otherwise by
          // posting. It is skipped when the window is gone or destroyed, and when the post is
          // refused.
          auto tell = [ww, done, outcome] {
            auto win = ww.lock();
            if (win && !win->destroyed) done(outcome);
          };
          if (std::this_thread::get_id() == c->loop_thread) tell();
          else (void)c->post(std::move(tell));
        };
        // Without a view there is no document, so the outcome is decided at once.
        if (w.view) w.view->eval_in(origins, script, std::move(finish), once);
        else finish(EvalOutcome::NoDocument);
      },
      true);
}
Status Window::navigate(std::string url) const {
  return queue_op(core_, {{"op", "webview.navigate"}, {"url", url}}, [url](WindowCore& w) {
    if (w.view) w.view->navigate(url);
  });
}
// Nothing is recorded and no failure is checked. `fn` runs on the loop with a `Controller` over a
// raw pointer, which stays valid because the job holds `w`.
Status Window::with_controller(std::function<void(Controller&)> fn) const {
  if (!core_) return Status::fail("no such window");
  auto w = core_;
  return w->core->post([w, fn = std::move(fn)] {
    if (w->destroyed) return;
    Controller c(w.get());
    fn(c);
  });
}
// The step is recorded first, so a refused record leaves the window registered.
Status Window::destroy() const {
  if (!core_) return Status::fail("no such window");
  auto w = core_;
  Core* core = w->core;
  if (auto s = record({{"op", "window.destroy"}, {"label", w->label}}); !s) return s;
  // The label is free as soon as the destruction is queued.
  {
    // After this, `create_window` can reuse the label before `destroy_now` runs. `destroy_now`
    // then leaves the newer window's entry alone.
    std::lock_guard lock(core->mu);
    auto it = core->windows.find(w->label);
    if (it != core->windows.end() && it->second == w) core->windows.erase(it);
  }
  return core->post([core, w] { core->destroy_now(w); });
}

// The flag is read on the loop. Because the queue runs in order, every op this thread queued
// earlier has already been applied, so `show()` then `is_visible()` answers true.
Result<bool> Window::is_visible() const {
  if (!core_) return Error{"no such window"};
  if (auto s = record({{"op", "window.is_visible"}, {"label", core_->label}}); !s) return Error{s.error()};
  bool visible = false;
  auto w = core_;
  if (!w->core->call_on_loop([&] { visible = !w->destroyed && w->visible; }))
    return Error{"the event loop is not running"};
  return visible;
}

Result<std::optional<Monitor>> Window::current_monitor() const {
  if (!core_) return Error{"no such window"};
  if (auto s = record({{"op", "window.current_monitor"}, {"label", core_->label}}); !s) return Error{s.error()};
  std::optional<Monitor> found;
  auto w = core_;
  // The monitor list is taken before entering the loop; it comes from the desktop lock, not from
  // the core.
  auto monitors = w->core->app().monitors();
  if (!w->core->call_on_loop([&] {
        // The window's centre is found in 64 bits. For example, position (100, 50) with size
        // 800×600 gives (500, 350). The first monitor whose half-open rectangle holds that point
        // is chosen; if none does, the first monitor; if there are none, the result stays empty.
        const int64_t cx = w->position.x + static_cast<int64_t>(w->size.width) / 2;
        const int64_t cy = w->position.y + static_cast<int64_t>(w->size.height) / 2;
        for (auto& m : monitors) {
          if (cx >= m.position.x && cy >= m.position.y && cx < m.position.x + static_cast<int64_t>(m.size.width) &&
              cy < m.position.y + static_cast<int64_t>(m.size.height)) {
            found = m;
            return;
          }
        }
        if (!monitors.empty()) found = monitors.front();
      }))
    return Error{"the event loop is not running"};
  return found;
}

// The hwnd is fixed at creation, so it is read without going through the loop.
Result<Hwnd> Window::hwnd() const {
  if (!core_) return Error{"no such window"};
  if (auto s = record({{"op", "window.hwnd"}, {"label", core_->label}}); !s) return Error{s.error()};
  return core_->hwnd;
}

// ---- App ----

Status App::post(std::function<void()> fn) const {
  // An empty `App` fails every post.
  if (!core_) return Status::fail("no application");
  return core_->post(std::move(fn));
}

// Every call is recorded, but only the first call sets the exit code. The loop breaks the next
// time it wakes and checks `stopping`, and jobs still queued then never run.
void App::exit(int code) const {
  if (!core_) return;
  note({{"op", "app.exit"}, {"code", code}});
  std::lock_guard lock(core_->loop_mu);
  if (core_->stopping) return;
  core_->stopping = true;
  core_->exit_code = code;
  core_->loop_cv.notify_all();
}

bool App::on_loop_thread() const { return core_ && std::this_thread::get_id() == core_->loop_thread; }

bool App::is_exiting() const {
  // With no application, the call counts as exiting.
  if (!core_) return true;
  std::lock_guard lock(core_->loop_mu);
  return core_->stopping;
}

void App::manage_any(std::type_index t, std::shared_ptr<void> v) const {
  std::lock_guard lock(core_->mu);
  // `emplace` does nothing when the type already has a value.
  core_->state.emplace(t, std::move(v));  // the first value of a type stays
}

std::shared_ptr<void> App::state_any(std::type_index t) const {
  std::lock_guard lock(core_->mu);
  auto it = core_->state.find(t);
  // Null when no value of that type was managed.
  return it == core_->state.end() ? nullptr : it->second;
}

namespace {

// Builds the record of a window's creation. The init script is recorded only by its size and the
// download handler only by whether it is set. Optional fields appear only when they are given.
Json window_summary(const WindowOptions& o) {
  Json j = {{"op", "window.create"},
            {"label", o.label},
            {"url", o.url},
            {"title", o.title},
            {"center", o.center},
            {"visible", o.visible},
            {"focused", o.focused},
            {"decorations", o.decorations},
            {"transparent", o.transparent},
            {"shadow", o.shadow},
            {"always_on_top", o.always_on_top},
            {"skip_taskbar", o.skip_taskbar},
            {"resizable", o.resizable},
            {"browser_args", o.browser_args},
            {"drag_drop", o.drag_drop},
            {"zoom_hotkeys", o.zoom_hotkeys},
            {"init_script_bytes", o.init_script.size()},
            {"download_handler", static_cast<bool>(o.on_download)}};
  if (o.inner_size) j["inner_size"] = {o.inner_size->width, o.inner_size->height};
  if (o.min_inner_size) j["min_inner_size"] = {o.min_inner_size->width, o.min_inner_size->height};
  if (o.position) j["position"] = {o.position->x, o.position->y};
  if (o.background) j["background"] = {o.background->r, o.background->g, o.background->b, o.background->a};
  return j;
}

}  // namespace

namespace {

// The window's web view, whose events move to the event loop.
Result<std::unique_ptr<webview::View>> make_view(const std::shared_ptr<Core>& core, const std::shared_ptr<WindowCore>& w) {
  // The engine is made on first need if none was set.
  if (!core->engine) core->engine = webview::make_sim_engine();
  webview::ViewSetup setup;
  setup.label = w->label;
  setup.url = w->options.url;
  setup.init_script = w->options.init_script;
  setup.size = w->size;
  setup.visible = w->visible;
  setup.background = w->options.background;
  setup.assets = core->assets;
  std::weak_ptr<Core> wc = core;
  std::weak_ptr<WindowCore> ww = w;
  webview::Events ev;
  // Page loads move to the loop. There the window's URL is updated before the hook runs, so the
  // hook sees the new address. Events that arrive after the application or window is gone are
  // ignored.
  ev.page_load = [wc, ww](PageLoadEvent e) {
    auto c = wc.lock();
    if (!c) return;
    (void)c->post([c, ww, e = std::move(e)] {
      auto win = ww.lock();
      if (!win || win->destroyed) return;
      win->url = e.url;
      if (c->page_load) c->page_load(Core::window_of(win), e);
    });
  };
  // Blocks the view's thread until the loop decides. With no handler a download is allowed. It is
  // refused when the loop is not running or the window is gone.
  ev.download = [wc, ww](DownloadEvent& e) {
    auto c = wc.lock();
    if (!c) return false;
    bool allowed = false;
    const bool ran = c->call_on_loop([&] {
      auto win = ww.lock();
      if (!win || win->destroyed) return;
      allowed = win->options.on_download ? win->options.on_download(Core::window_of(win), e) : true;
    });
    return ran && allowed;
  };
  // Calls from the page are dropped when the application has no call gate.
  ev.call = [wc](IpcCall call) {
    auto c = wc.lock();
    if (!c || !c->gate) return;
    deliver_call(c, std::move(call));
  };
  // A view that ends on its own tears down its window on the loop through `destroy_now`.
  ev.gone = [wc, ww] {
    auto c = wc.lock();
    if (!c) return;
    (void)c->post([c, ww] {
      if (auto win = ww.lock()) c->destroy_now(win);
    });
  };
  return core->engine->create(setup, std::move(ev));
}

}  // namespace

Result<Window> App::create_window(WindowOptions options) const {
  if (!core_) return Error{"no application"};
  std::shared_ptr<WindowCore> made;
  std::string error;
  auto core = core_;
  // The whole creation runs on the loop, so the label check and the insertion cannot interleave
  // with other loop work.
  const bool ran = core->call_on_loop([&] {
    {
      std::lock_guard lock(core->mu);
      if (core->windows.count(options.label)) {
        error = "a webview with label `" + options.label + "` already exists";
        return;
      }
    }
    if (auto s = record(window_summary(options)); !s) {
      error = s.error();
      return;
    }
    auto w = std::make_shared<WindowCore>();
    w->core = core.get();
    w->label = options.label;
    w->title = options.title;
    w->url = options.url;
    w->visible = options.visible;
    // A window only starts focused if it also starts visible.
    w->focused = options.visible && options.focused;
    auto& d = desktop();
    Monitor primary;
    {
      std::lock_guard lock(d.mu);
      // The hwnd is allocated and its native record made under one desktop lock, so two windows
      // never share an hwnd.
      w->hwnd = d.next_hwnd++;
      d.natives[w->hwnd] = {};
      if (!d.monitors.empty()) primary = d.monitors.front();
    }
    // With no monitor, or a scale of 0 or less, sizes are taken 1:1.
    const double scale = primary.scale_factor > 0 ? primary.scale_factor : 1.0;
    // The monitors come from the console: keep every conversion in range.
    auto physical = [scale](double logical) {
      // For example, logical 800 at scale 1.5 gives 1200. Zero, negative and NaN results give 0,
      // and anything above the u32 range gives 4294967295.
      const double p = std::round(logical * scale);
      return p > 0 ? static_cast<uint32_t>(std::min(p, double{std::numeric_limits<uint32_t>::max()})) : 0u;
    };
    // For example, a monitor at x 0 with width 1920 and a window 800 wide gives 0 + 1120/2 = 560.
    // A window wider than its monitor gets a position before the monitor's edge.
    auto centred = [](int32_t from, uint32_t room, uint32_t extent) {
      const int64_t at = from + (int64_t{room} - int64_t{extent}) / 2;
      return static_cast<int32_t>(std::clamp<int64_t>(at, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    if (options.inner_size)
      w->size = {physical(options.inner_size->width), physical(options.inner_size->height)};
    else
      w->size = {800, 600};
    if (options.position) w->position = *options.position;
    // Centring overrides an explicit position, and saved state (below) overrides both.
    if (options.center)
      w->position = {centred(primary.position.x, primary.size.width, w->size.width),
                     centred(primary.position.y, primary.size.height, w->size.height)};
    w->options = std::move(options);
    {
      std::lock_guard lock(core->mu);
      if (core->window_state) {
        auto it = core->window_store.find(w->label);
        if (it != core->window_store.end()) {
          w->position = it->second.first;
          w->size = it->second.second;
          note({{"op", "window_state.restore"}, {"label", w->label}});
        }
      }
    }
    auto view = make_view(core, w);
    // On failure the native record is removed and the window never enters the maps, so its label
    // stays free.
    if (!view) {
      note({{"op", "webview.create"}, {"label", w->label}, {"error", view.error()}});
      std::lock_guard lock(d.mu);
      d.natives.erase(w->hwnd);
      error = view.error();
      return;
    }
    w->view = std::move(*view);
    {
      std::lock_guard lock(core->mu);
      // The window becomes findable only once its view exists.
      core->windows[w->label] = w;
      core->order.push_back(w);
    }
    detail::sync_native(*w);
    made = w;
  });
  if (!ran) return Error{"the event loop is not running"};
  if (!made) return Error{error};
  return Core::window_of(made);
}

std::optional<Window> App::window(std::string_view label) const {
  if (!core_) return std::nullopt;
  std::lock_guard lock(core_->mu);
  auto it = core_->windows.find(std::string(label));
  if (it == core_->windows.end()) return std::nullopt;
  return Core::window_of(it->second);
}

// Windows come in creation order. A window whose label was freed by `destroy`, or taken by a newer
// window, is left out.
std::vector<Window> App::webview_windows() const {
  std::vector<Window> out;
  if (!core_) return out;
  std::lock_guard lock(core_->mu);
  for (auto& w : core_->order)
    if (core_->windows.count(w->label) && core_->windows[w->label] == w) out.push_back(Core::window_of(w));
  return out;
}

std::vector<Monitor> App::monitors() const {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.monitors;
}

std::optional<Monitor> App::primary_monitor() const {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  if (d.monitors.empty()) return std::nullopt;
  // The first monitor counts as the primary one.
  return d.monitors.front();
}

std::optional<TrayIcon> App::tray_by_id(std::string_view id) const {
  if (!core_) return std::nullopt;
  std::lock_guard lock(core_->mu);
  auto it = core_->trays.find(std::string(id));
  if (it == core_->trays.end()) return std::nullopt;
  return Core::tray_of(it->second);
}

Result<bool> App::autostart_is_enabled() const {
  if (auto s = record({{"op", "autostart.is_enabled"}}); !s) return Error{s.error()};
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.autostart_enabled;
}

Status App::autostart_enable() const {
  // The arguments come from `Builder::autostart`. With no such call they are empty.
  std::vector<std::string> args = core_ && core_->autostart_args ? *core_->autostart_args : std::vector<std::string>{};
  if (auto s = record({{"op", "autostart.enable"}, {"args", args}}); !s) return s;
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.autostart_enabled = true;
  d.autostart_args = args;
  return {};
}

Status App::autostart_disable() const {
  if (auto s = record({{"op", "autostart.disable"}}); !s) return s;
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  d.autostart_enabled = false;
  return {};
}

Status App::register_hotkey(const Shortcut& sc) const {
  if (auto s = record({{"op", "hotkey.register"}, {"shortcut", sc.text()}}); !s) return s;
  std::lock_guard lock(core_->mu);
  // Duplicates are found by the shortcut's text. The attempt is recorded even when it then fails.
  if (!core_->hotkeys.insert(sc.text()).second) return Status::fail("HotKey already registered");
  return {};
}

Status App::unregister_hotkey(const Shortcut& sc) const {
  if (auto s = record({{"op", "hotkey.unregister"}, {"shortcut", sc.text()}}); !s) return s;
  std::lock_guard lock(core_->mu);
  if (!core_->hotkeys.erase(sc.text())) return Status::fail("HotKey not registered");
  return {};
}

bool App::is_hotkey_registered(const Shortcut& sc) const {
  std::lock_guard lock(core_->mu);
  return core_->hotkeys.count(sc.text()) > 0;
}

Status App::notify(std::string title, std::string body) const {
  return record({{"op", "notification.show"}, {"title", title}, {"body", body}});
}

Status App::open_path(std::string path) const { return record({{"op", "opener.open_path"}, {"path", path}}); }

Status App::open_url(std::string url) const { return record({{"op", "opener.open_url"}, {"url", url}}); }

Status App::reveal_item_in_dir(const std::vector<std::string>& paths) const {
  // Every path is checked before any is recorded, so a list with one missing path records nothing.
  // A path that is missing without a filesystem error is reported as `no_such_file_or_directory`.
  for (const std::string& path : paths) {
    std::error_code ec;
    // A NUL byte ends the text the system reads: such a path names no item.
    if (path.find('\0') == std::string::npos && std::filesystem::exists(path, ec)) continue;
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return Error{"failed to reveal " + path + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
  }
  for (const std::string& path : paths)
    if (Status s = record({{"op", "opener.reveal_item_in_dir"}, {"path", path}}); !s) return s;
  return {};
}

// False when there is no application or no invoke handler.
bool App::dispatch(IpcCall& call) const { return core_ && core_->invoke && core_->invoke(*this, call); }

// ---- Builder ----

Builder::Builder() : core_(std::make_shared<Core>()) {}

// Each builder step records its registration when it is called, before `run`.
Builder& Builder::single_instance(std::function<void(const App&, std::vector<std::string>, std::string)> cb) {
  core_->single_instance = std::move(cb);
  core_->has_single_instance = true;
  note({{"op", "plugin.single_instance"}});
  return *this;
}
Builder& Builder::autostart(std::vector<std::string> extra_args) {
  note({{"op", "plugin.autostart"}, {"args", extra_args}});
  core_->autostart_args = std::move(extra_args);
  return *this;
}
Builder& Builder::notification() {
  core_->notification = true;
  note({{"op", "plugin.notification"}});
  return *this;
}
Builder& Builder::opener() {
  core_->opener = true;
  note({{"op", "plugin.opener"}});
  return *this;
}
Builder& Builder::window_state(WindowStateFlags flags) {
  core_->window_state = flags;
  note({{"op", "plugin.window_state"},
        {"size", flags.size},
        {"position", flags.position},
        {"maximized", flags.maximized},
        {"decorations", flags.decorations},
        {"fullscreen", flags.fullscreen},
        {"visible", flags.visible}});
  return *this;
}
Builder& Builder::global_shortcut(std::function<void(const App&, const Shortcut&, ShortcutState)> handler) {
  core_->shortcut_handler = std::move(handler);
  core_->has_shortcuts = true;
  note({{"op", "plugin.global_shortcut"}});
  return *this;
}
Builder& Builder::on_page_load(std::function<void(const Window&, const PageLoadEvent&)> hook) {
  core_->page_load = std::move(hook);
  note({{"op", "hook.page_load"}});
  return *this;
}
Builder& Builder::setup(std::function<Status(const App&)> hook) {
  core_->setup = std::move(hook);
  note({{"op", "hook.setup"}});
  return *this;
}
Builder& Builder::on_window_event(std::function<void(const Window&, WindowEvent&)> hook) {
  core_->window_event = std::move(hook);
  note({{"op", "hook.window_event"}});
  return *this;
}
Builder& Builder::invoke_handler(std::function<bool(const App&, IpcCall&)> hook) {
  core_->invoke = std::move(hook);
  note({{"op", "hook.invoke"}});
  return *this;
}

Builder& Builder::asset_protocol(AssetSource source) {
  core_->assets = std::move(source);
  return *this;
}
Builder& Builder::identifier(std::string id) {
  core_->identifier = std::move(id);
  return *this;
}

// As with `App::manage_any`, the first value of a type stays.
void Builder::manage_any(std::type_index t, std::shared_ptr<void> v) {
  std::lock_guard lock(core_->mu);
  core_->state.emplace(t, std::move(v));
}

void console_start(const std::shared_ptr<Core>& core);  // console.cpp
void console_stop();

Result<int> Builder::run(CallGate gate) {
  auto core = core_;
  // The steps run in order: handover check, record, console options, engine, loop ownership,
  // publication, setup, console, loop, shutdown.
  core->gate = std::move(gate);
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    // Checked under the desktop lock together with `d.app`. It returns 0 without building
    // anything.
    if (d.second_instance_running) {
      // Another instance of this user runs: hand over and end.
      d.log.push_back({{"op", "single_instance.handover"}});
      for (auto& l : d.listeners) l(d.log.back());
      return 0;
    }
    if (d.app) return Error{"an application is already running on this desktop"};
  }
  if (auto s = record({{"op", "app.build"}}); !s) return Error{s.error()};
  const bool console = sim::console_mode();
  if (console) {
    // The console's own option picks the web view: --webview={"engine":"chromium",...}
    for (const std::string& arg : command_line()) {
      if (!arg.starts_with("--webview=")) continue;
      // The option's name takes 10 characters, which are skipped. When several are given, the last
      // valid one wins; a malformed one fails the run.
      auto config = sim::parse_webview_option(std::string_view(arg).substr(10));
      if (!config) return Error{config.error()};
      std::lock_guard lock(d.mu);
      d.webview = *config;
    }
  }
  auto engine = detail::web_engine(core->identifier);
  if (!engine) return Error{engine.error()};
  core->engine = *engine;
  {
    // `running` is set before `d.app` is published, so a post from whoever finds the application
    // is accepted.
    std::lock_guard lock(core->loop_mu);
    core->loop_thread = std::this_thread::get_id();
    core->running = true;
  }
  {
    // Published once the loop takes work, so whoever finds it can post to it.
    std::lock_guard lock(d.mu);
    d.app = core;
  }
  App app(core);
  // Setup runs on this thread, which is already the loop thread. Its `call_on_loop` calls run
  // inline, and anything it posts runs once the loop starts. A failed setup ends the program.
  if (core->setup) {
    Status s = core->setup(app);
    if (!s) fatal("Failed to setup app: " + s.error());
  }
  // Events are read once the application is set up, as pages only exist then.
  if (console) console_start(core);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(core->loop_mu);
      core->loop_cv.wait(lock, [&] { return core->stopping || !core->queue.empty(); });
      // `stopping` is checked before the queue, so once exit is asked the remaining jobs are
      // dropped.
      if (core->stopping) break;
      job = std::move(core->queue.front());
      core->queue.pop_front();
    }
    // The job runs outside the lock, so it can post more work.
    job();
  }
  {
    std::lock_guard lock(core->loop_mu);
    // From here on every post fails.
    core->running = false;
    core->queue.clear();
  }
  // The pages end with the application; a kept browser stays for the next start.
  std::vector<std::shared_ptr<WindowCore>> left;
  {
    std::lock_guard lock(core->mu);
    // The window list is copied under the lock, and the views are closed outside it.
    left = core->order;
  }
  for (auto& w : left)
    if (w->view) w->view->close();
  if (console) {
    detail::end_browser();
    console_stop();
  }
  {
    std::lock_guard lock(d.mu);
    // Clearing `d.app` lets a later `run` on this desktop start.
    d.app.reset();
  }
  return core->exit_code;
}

}  // namespace plat
