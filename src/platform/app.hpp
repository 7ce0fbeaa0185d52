// The application framework: builder with services and hooks, the event
// loop, typed application state, and windows with web views.
//
// Threading model: the event loop runs on the thread that calls
// Builder::run. Window operations asked for on any thread are queued to it
// and applied in order; queries (creation, visibility, monitors) post to
// the loop and wait for its answer, or run at once on the loop thread.
#pragma once

#include "platform/bridge.hpp"
#include "platform/types.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace plat {

class App;
class Window;
class TrayIcon;

namespace detail {
struct Core;
struct WindowCore;
}  // namespace detail

// ---- web view controller (the native controller of a window's web view) ----

enum class MemoryTarget { Normal = 0, Low = 1 };
enum class KeyEventKind { KeyDown = 0, KeyUp = 1, SystemKeyDown = 2, SystemKeyUp = 3 };

struct AcceleratorKeyArgs {
  std::optional<KeyEventKind> kind;    // absent: reading it failed
  std::optional<uint32_t> virtual_key;  // absent: reading it failed
  bool handled = false;
};

// Only valid inside a closure queued with Window::with_controller, on the event loop.
class Controller {
 public:
  explicit Controller(detail::WindowCore* w) : w_(w) {}
  Result<double> zoom_factor() const;
  Status set_zoom_factor(double factor) const;
  Status set_is_visible(bool visible) const;
  // ICoreWebView2_19's memory-usage target (fails when the web view lacks it).
  Status set_memory_usage_target(MemoryTarget level) const;
  Status add_zoom_factor_changed(std::function<void(Controller&)> handler) const;
  Status add_accelerator_key_pressed(std::function<void(Controller&, AcceleratorKeyArgs&)> handler) const;

 private:
  detail::WindowCore* w_;
};

// ---- events ----

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged };
  Kind kind = Kind::Resized;
  PhysicalSize size;         // Resized
  PhysicalPos position;      // Moved
  bool focused = false;      // Focused
  bool prevent_close = false;  // CloseRequested: set by the hook to keep the window
};

struct PageLoadEvent {
  enum class Kind { Started, Finished };
  Kind kind = Kind::Started;
  std::string url;
};

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  std::string page;                           // Requested: the URL of the document that started it, empty when unknown
  std::filesystem::path destination;         // Requested: may be changed by the handler
  std::optional<std::filesystem::path> path;  // Finished: the saved file, when known
  bool success = false;                       // Finished
};

using DownloadHandler = std::function<bool(const Window&, DownloadEvent&)>;

// ---- the asset origin ----

// What the asset origin ("shell.localhost") serves under a request path.
struct Asset {
  std::string bytes;
  std::string mime;
};
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

// ---- window creation ----

struct WindowOptions {
  std::string label;
  std::string url;  // an external page
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<PhysicalPos> position;
  bool center = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  std::optional<Rgba> background;
  std::string browser_args;   // the web view's additional browser arguments
  bool drag_drop = true;      // the web view's native drag-and-drop handler
  bool zoom_hotkeys = false;  // the web view's own zoom keys and gestures
  std::string init_script;    // main frame of every document, before its own scripts
  DownloadHandler on_download;
};

// ---- windows ----

// What became of a script meant for documents of some origins.
enum class EvalOutcome {
  Ran,        // the document shown was of one of them
  Refused,    // the document shown was of another origin: nothing ran
  NoDocument, // none was there (a load under way, between two documents), or
              // the one checked went away while the script was on its way
              // (where it may have run: see webview::View::eval_in)
};

class Window {
 public:
  Window() = default;
  const std::string& label() const;
  // The application the window belongs to (hooks get only the window).
  App app() const;

  // Queued to the event loop; the result only reports a queuing error.
  Status unminimize() const;
  Status show() const;
  Status hide() const;
  Status destroy() const;
  Status set_focus() const;
  Status set_size(PhysicalSize size) const;
  Status set_position(PhysicalPos pos) const;
  Status set_ignore_cursor_events(bool ignore) const;
  Status set_overlay_icon(std::optional<Image> icon) const;  // taskbar button overlay; none clears it
  Status set_zoom(double factor) const;                       // the web view's zoom factor
  Status eval(std::string script) const;                      // run in the web view's main frame
  // Runs `script` in the web view's main frame only when the document shown
  // there as the operation is applied has one of `origins` (see
  // webview::View::eval_in); `done`, on the event loop, learns what became
  // of it (unless the window is destroyed first). Tries of one action that
  // carry the same `once` run at most once among them.
  Status eval_in(std::vector<std::string> origins, std::string script,
                 std::function<void(EvalOutcome)> done = {}, std::string once = {}) const;
  Status navigate(std::string url) const;  // load `url` in the web view's main frame
  Status with_controller(std::function<void(Controller&)> fn) const;

  // Wait for the event loop (or run at once on it).
  Result<bool> is_visible() const;  // a minimised window counts as visible
  Result<std::optional<Monitor>> current_monitor() const;
  Result<Hwnd> hwnd() const;

  bool operator==(const Window& o) const { return core_ == o.core_; }

 private:
  friend struct detail::Core;
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::WindowCore> core_;
};

// ---- global hot keys ----

enum Modifier : uint32_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct Shortcut {
  uint32_t modifiers = 0;  // Modifier bits
  std::string key;         // "KeyT", "Space", "Digit0", ...
  bool operator==(const Shortcut&) const = default;
  std::string text() const;  // "Control+Alt+KeyT"
};

enum class ShortcutState { Pressed, Released };

// ---- the application handle ----

class App {
 public:
  App() = default;

  // Event loop.
  Status post(std::function<void()> fn) const;
  void exit(int code) const;
  bool on_loop_thread() const;
  // True once an exit was asked for: the event loop ends or has ended.
  bool is_exiting() const;

  // Typed application state: one value per type, kept for the app's life.
  template <class T>
  void manage(T value) const {
    manage_any(typeid(T), std::make_shared<T>(std::move(value)));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_any(typeid(T)).get());
  }

  // Windows.
  Result<Window> create_window(WindowOptions options) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> webview_windows() const;
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;

  // Tray icons by id.
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;

  // Services registered by the builder.
  Result<bool> autostart_is_enabled() const;
  Status autostart_enable() const;
  Status autostart_disable() const;
  Status register_hotkey(const Shortcut& s) const;
  Status unregister_hotkey(const Shortcut& s) const;
  bool is_hotkey_registered(const Shortcut& s) const;
  Status notify(std::string title, std::string body) const;  // desktop notification service
  Status open_path(std::string path) const;                   // shell opener, default handler
  Status open_url(std::string url) const;                     // shell opener, default handler
  // Shell opener: the folder of each path, with the item selected; fails,
  // showing none, when a path does not exist.
  Status reveal_item_in_dir(const std::vector<std::string>& paths) const;

  // The bridge's handlers behind the permission check: the command hook
  // (false: not a known command) and the platform's own modules (false: the
  // module does not serve that command).
  bool dispatch(IpcCall& call) const;
  bool module_command(std::string_view module, std::string_view command, IpcCall& call) const;

  bool operator==(const App& o) const { return core_ == o.core_; }

 private:
  friend struct detail::Core;
  friend class Builder;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  void manage_any(std::type_index t, std::shared_ptr<void> v) const;
  std::shared_ptr<void> state_any(std::type_index t) const;
  std::shared_ptr<detail::Core> core_;
};

// ---- the builder ----

struct WindowStateFlags {
  bool size = true, position = true, maximized = true, decorations = true, fullscreen = true, visible = false;
};

// The permission check that every page call passes before any handler.
using CallGate = std::function<void(const App&, IpcCall&&)>;

class Builder {
 public:
  Builder();
  Builder& single_instance(std::function<void(const App&, std::vector<std::string> args, std::string cwd)> cb);
  Builder& autostart(std::vector<std::string> extra_args);
  Builder& notification();
  Builder& opener();
  Builder& window_state(WindowStateFlags flags);
  Builder& global_shortcut(std::function<void(const App&, const Shortcut&, ShortcutState)> handler);

  Builder& on_page_load(std::function<void(const Window&, const PageLoadEvent&)> hook);
  Builder& setup(std::function<Status(const App&)> hook);
  Builder& on_window_event(std::function<void(const Window&, WindowEvent&)> hook);
  Builder& invoke_handler(std::function<bool(const App&, IpcCall&)> hook);
  // The pages of the asset origin, as the web views load them.
  Builder& asset_protocol(AssetSource source);
  // The application identifier; it names the folder of the web view's profile.
  Builder& identifier(std::string id);

  // Typed state that the application holds from its start.
  template <class T>
  Builder& manage(T value) {
    manage_any(typeid(T), std::make_shared<T>(std::move(value)));
    return *this;
  }

  // Builds the application, runs the event loop on this thread until an exit
  // request, and returns its exit code; an error when the application cannot
  // be built or run. A second instance hands over and returns 0.
  Result<int> run(CallGate gate);

 private:
  void manage_any(std::type_index t, std::shared_ptr<void> v);
  std::shared_ptr<detail::Core> core_;
};

}  // namespace plat
