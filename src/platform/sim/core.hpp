// Internals of the simulated desktop, shared by its source files.
#pragma once

#include "platform/app.hpp"
#include "platform/chromium/profile_lock.hpp"
#include "platform/desktop.hpp"
#include "platform/system.hpp"
#include "platform/toast.hpp"
#include "platform/tray.hpp"
#include "platform/webview.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <typeindex>

namespace plat::detail {

struct WindowCore {
  struct Core* core = nullptr;
  std::string label;
  WindowOptions options;
  Hwnd hwnd = 0;
  // Desktop state, changed on the event loop only.
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool destroyed = false;
  std::string title;
  PhysicalPos position;
  PhysicalSize size;
  bool ignore_cursor = false;
  std::optional<Image> overlay;
  // Web view.
  std::string url;
  double zoom = 1.0;
  bool webview_visible = true;
  MemoryTarget memory = MemoryTarget::Normal;
  std::vector<std::function<void(Controller&)>> zoom_handlers;
  std::vector<std::function<void(Controller&, AcceleratorKeyArgs&)>> key_handlers;
  std::unique_ptr<webview::View> view;  // made with the window, used on the event loop
  std::mutex mu;  // the window's own lock
};

struct ItemCore {
  mutable std::mutex mu;
  MenuItem::Kind kind = MenuItem::Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> items;
};

struct TrayCore {
  mutable std::mutex mu;
  TrayOptions options;
};

struct Core : std::enable_shared_from_this<Core> {
  // Hooks and services, fixed before run.
  std::function<void(const App&, std::vector<std::string>, std::string)> single_instance;
  bool has_single_instance = false;
  std::optional<std::vector<std::string>> autostart_args;
  bool notification = false;
  bool opener = false;
  std::optional<WindowStateFlags> window_state;
  std::function<void(const App&, const Shortcut&, ShortcutState)> shortcut_handler;
  bool has_shortcuts = false;
  std::function<void(const Window&, const PageLoadEvent&)> page_load;
  std::function<Status(const App&)> setup;
  std::function<void(const Window&, WindowEvent&)> window_event;
  std::function<bool(const App&, IpcCall&)> invoke;
  CallGate gate;
  AssetSource assets;
  std::string identifier;
  std::shared_ptr<webview::Engine> engine;  // chosen when the application starts

  // Event loop.
  std::mutex loop_mu;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> queue;
  std::thread::id loop_thread;
  bool running = false;
  bool stopping = false;
  int exit_code = 0;

  // Windows, trays, state.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<WindowCore>> windows;  // label -> live window
  std::vector<std::shared_ptr<WindowCore>> order;                // creation order of live windows
  std::map<std::string, std::shared_ptr<TrayCore>> trays;
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::set<std::string> hotkeys;
  std::map<std::string, std::pair<PhysicalPos, PhysicalSize>> window_store;  // window-state service

  App app() { return App(shared_from_this()); }
  static Window window_of(std::shared_ptr<WindowCore> w) { return Window(std::move(w)); }
  static MenuItem item_of(std::shared_ptr<ItemCore> i) { return MenuItem(std::move(i)); }
  static TrayIcon tray_of(std::shared_ptr<TrayCore> t) { return TrayIcon(std::move(t)); }
  static std::shared_ptr<WindowCore> core_of(const Window& w) { return w.core_; }
  static std::shared_ptr<Core> core_of(const App& a) { return a.core_; }

  Status post(std::function<void()> fn);
  // Runs fn on the loop and waits for it (at once when already on the loop).
  bool call_on_loop(const std::function<void()>& fn);
  void destroy_now(const std::shared_ptr<WindowCore>& w);
};

// The process's simulated desktop: its world and its operation record.
struct Desktop {
  std::mutex mu;
  bool console = true;  // until a test resets the desktop
  std::vector<Json> log;
  // The console writes operations out instead, so a long session keeps none.
  bool keep_log = true;
  std::vector<std::function<void(const Json&)>> listeners;
  struct Failure {
    std::string op;
    Json match;
    std::string error;
    int times;
  };
  std::vector<Failure> failures;  // one for each op and match
  // The tables of the world that events fill key by key (failures, connect_to
  // rules, native windows, key states, metrics) hold at most this many keys
  // each, so that a session of any length keeps bounded memory.
  static constexpr size_t kMaxWorldKeys = 256;

  // World.
  std::vector<Monitor> monitors;
  std::vector<DisplayAdapter> adapters;
  std::optional<std::string> adapters_error;
  struct Native {
    bool visible = true;
    bool iconic = false;
    Rect rect;
    std::optional<Rect> frame;
    uint32_t affinity = 0;
  };
  std::map<Hwnd, Native> natives;
  Hwnd next_hwnd = 0x10000;
  std::optional<uint32_t> last_input;
  uint32_t tick = 0;
  bool tick_follows_clock = true;
  std::map<int, int16_t> keys;
  std::map<int, int> metrics;
  std::map<int, std::optional<std::string>> folders;  // Folder -> path (nullopt: unresolvable)
  std::optional<std::string> exe;
  std::optional<std::vector<std::string>> args;  // the command line, when a test sets it
  bool autostart_enabled = false;
  std::vector<std::string> autostart_args;
  bool icon_resource = true;
  std::optional<std::pair<int, int>> icon_override_size;
  uint32_t cursor_x = 0, cursor_y = 0;
  bool second_instance_running = false;
  std::string ca_file;  // extra trust for downloads from a local test server
  std::map<std::string, std::string> connect_to;  // "HOST:PORT" -> "ADDR:PORT": downloads to HOST:PORT reach ADDR:PORT
  DownloadLimits download_limits;
  // In place of the whole-time bound a download's caller gives (a test's shorter one).
  std::optional<std::chrono::seconds> download_max_time;
  webview::Config webview;  // the web view the next start uses
  // The browser of the Chromium web view, kept from one start to the next
  // while the choice stays the same.
  std::shared_ptr<webview::Engine> browser;
  webview::Config browser_config;
  std::optional<chromium::ProfileLock> browser_lock;  // of its profile, while it runs

  // What a later activation or dismissal of a shown toast needs: its
  // handlers, and only for the last kKeptToasts toasts (older ones are
  // dropped), so that a session of any length keeps bounded memory. A
  // refused show keeps its index, with no handlers.
  struct Toast {
    toast::ActivatedHandler on_activated;
    toast::DismissedHandler on_dismissed;
    std::function<void()> on_plain;
  };
  static constexpr size_t kKeptToasts = 64;
  size_t toasts_shown = 0;   // the index of the next toast
  std::deque<Toast> toasts;  // toasts_shown - toasts.size() up to toasts_shown - 1

  // Virtual clock.
  bool virtual_clock = false;
  int64_t clock_ms = 0;
  int sleepers = 0;
  int real_sleepers = 0;  // asleep on the real clock, to go on the virtual one once it is switched on
  std::map<uint64_t, int> sleeping_for;  // sleepers by the length of their sleep
  // Threads woken by the clock that have neither slept again nor ended:
  // `advance` waits for them, so a pass always finishes before it returns.
  int awake = 0;
  uint64_t clock_epoch = 0;  // a reset wakes every sleeper of an older epoch
  uint64_t world_epoch = 0;  // raised by a test's reset of the whole desktop
  std::multiset<int64_t> deadlines;
  std::condition_variable clock_cv;

  // The application being run, if any.
  std::shared_ptr<Core> app;

  void reset_world();
};

Desktop& desktop();
// The application running on the desktop, if any.
std::shared_ptr<Core> running_app();

// Mirrors a window of the program into the native-window world.
void sync_native(const WindowCore& w);

// Records an operation; fails it when a pending failure matches.
Status record(Json op);
// Takes a pending failure that matches `op`, if any.
std::optional<std::string> take_failure(const Json& op);
// Records without failure injection.
void note(Json op);

// Hands a page call to the permission check on this thread, as the web view
// delivers it; a handler that throws fails the call instead of the process.
void deliver_call(const std::shared_ptr<Core>& core, IpcCall call);

// FNV-1a 64 of `bytes`, the fingerprint of images in the record.
uint64_t fnv1a64(std::span<const uint8_t> bytes);
Json image_summary(const std::optional<Image>& image);

// The web-view engine of the desktop's choice (`identifier` names the
// profile folder when the choice names none).
Result<std::shared_ptr<webview::Engine>> web_engine(const std::string& identifier);
// Closes the kept browser, if any.
void end_browser();
// A page load the console reports reaches a simulated web view: it then
// shows the loaded document (any other view has its own record).
void sim_page_load(webview::View& view, const PageLoadEvent& e);

}  // namespace plat::detail
