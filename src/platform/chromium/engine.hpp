// The Chromium web view: one browser driven over its DevTools pipe, each
// window's web view one page target of it. Internal to the backend.
//
// Threads: the DevTools reader keeps the record of execution contexts and
// frames and routes page calls (cheap, never waiting, so that a page call is
// not queued behind the browser's other events, and its URL is always the
// record's at the moment of the call): it reads only which document called
// and hands the call on unread, so that a document pays for reading its own
// calls. It queues the few other events the engine handles; the client drops
// every other one unread. The event worker keeps the record of sessions,
// serves the asset origin and downloads, and reports page loads; the bridge
// worker reads page calls and hands them to the permission check, one
// document's call at a time in turns, so that a call waiting for the event
// loop never holds up the browser's events and a flooding frame never holds
// up the others. The event loop never waits for either worker.
#pragma once

#include "platform/chromium/browser_process.hpp"
#include "platform/chromium/devtools.hpp"
#include "platform/chromium/page_post.hpp"
#include "platform/chromium/serial_queue.hpp"
#include "platform/webview.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plat::chromium {

// One window's page.
struct Page {
  std::string label;
  webview::Events events;
  AssetSource assets;
  std::string bridge;       // the page-side bridge, made for this window
  std::string init_script;  // the window's own, for the main frame
  std::optional<Rgba> background;
  std::atomic<bool> closing{false};

  // Its target id (also its main frame's id) and the session attached to
  // it; both change when the browser is started again.
  std::string target() const;
  std::string session() const;
  void attach(std::string target, std::string session);
  // What a new page takes over from it: the main frame's last URL, the
  // viewport and whether the window is shown.
  std::string url() const;
  void set_url(std::string url);
  Json metrics() const;
  void set_metrics(Json metrics);
  bool shown() const;
  void set_shown(bool shown);
  // True while the page may be loaded again after a crash: a few times a minute.
  bool may_reload(std::chrono::steady_clock::time_point now);

 private:
  mutable std::mutex mu_;
  std::string target_, session_, url_;
  Json metrics_;
  bool shown_ = true;
  std::vector<std::chrono::steady_clock::time_point> reloads_;
};

// A frame's document as the browser runs its script: what its calls are
// answered in. The browser's numbers of contexts are per renderer process
// and come back after a navigation to another site; the unique id does not.
struct Context {
  std::string unique;                // the browser's uniqueId: where replies are evaluated
  std::string frame;
  std::string origin;                // as the browser gives it with the context; "://" when opaque
  std::atomic<bool> alive{true};     // false once the document is gone: its replies are dropped
  std::atomic<bool> loaded{false};   // a main frame's document once parsed, its own scripts run
  std::atomic<size_t> in_flight{0};  // calls handed on and not yet answered or dropped
  std::atomic<size_t> unread{0};     // bytes of its calls' payloads waiting to be read
};

// A DevTools session of a page or of one of its out-of-process frames.
struct Session {
  std::shared_ptr<Page> page;
  bool main = false;
  std::string frame;                                     // the target's own frame
  std::map<int64_t, std::shared_ptr<Context>> contexts;  // default execution contexts by the browser's number
  std::map<std::string, std::string> frames;             // frame id -> its document's URL
};

// Page calls of one frame's document in flight at once, as the console
// takes, and the bytes of those still waiting to be read, as the browser
// wrote them; past either, a call is refused at once, unread.
inline constexpr size_t kMaxCallsInFlight = 1024;
inline constexpr size_t kMaxUnreadCallBytes = 32 * kMaxCallBytes;

class Engine final : public webview::Engine, public std::enable_shared_from_this<Engine> {
 public:
  using Note = std::function<void(Json)>;
  static Result<std::shared_ptr<Engine>> start(const webview::Config& config, Note note);
  // An engine over a browser already connected on `read_fd` and
  // `write_fd`, with no process of its own and never started again (for
  // tests and fuzzing, which play the browser).
  static Result<std::shared_ptr<Engine>> over(const webview::Config& config, Note note, int read_fd, int write_fd);
  ~Engine() override;

  Result<std::unique_ptr<webview::View>> create(const webview::ViewSetup& setup, webview::Events events) override;
  void shutdown() override;
  bool alive() const override;

  // The connection to the browser running now. One of an ended browser
  // stays valid (closed) for as long as the engine lives.
  devtools::Client& client() {
    std::lock_guard lock(client_mu_);
    return *clients_.back();
  }
  void forget(const std::shared_ptr<Page>& page);
  // Shows or minimises the page's browser window.
  void show(const Page& page, bool shown);
  // The document shown now in the main frame of `page`, as the browser
  // reported it; null when there is none or it is not known which.
  std::shared_ptr<Context> shown_document(const Page& page);
  // Takes one event as the DevTools reader does (tests and fuzzing).
  void take(const devtools::Event& e);
  void note(Json op) const {
    if (note_) note_(std::move(op));
  }

 private:
  Engine(webview::Config config, Note note) : config_(std::move(config)), note_(std::move(note)) {}
  // Starts the browser (or takes the one on `fds`) and sets it up: the
  // downloads, the discovery of targets.
  Status launch(std::optional<std::pair<int, int>> fds = std::nullopt);
  void connect(int read_fd, int write_fd);
  // The browser ended by itself: another one takes its place, each window's
  // page made again at its last URL, a few times within kRestartWindow.
  void restart(std::string why, size_t generation);
  // A page target of the current browser, attached and prepared for `page`.
  Status open_page(const std::shared_ptr<Page>& page);
  void crashed(const std::string& session, const Json& params);
  void remember_url(const std::string& session, const std::string& method, const Json& params);
  // On the reader: each event the engine takes, taken there or queued for
  // the event worker, which handles it.
  void route(const devtools::Event& e);
  void handle(const devtools::Event& e);
  // On the reader: what belongs to a session's record of contexts and frames.
  void record(const devtools::Event& e);
  void attached(const std::string& parent, const Json& params);
  // On the reader: a page call, as the browser wrote its event.
  void binding_called(std::string_view event);
  void context_created(Session& s, const Json& params);
  void context_gone(Session& s, const std::string& method, const Json& params);
  void answer(const std::string& session, const std::shared_ptr<Context>& ctx, int64_t id, bool ok, const Json& value);
  void request_paused(const std::string& session, const Json& params);
  // The window whose frame started a download and the URL of the document
  // that frame showed, as recorded when the browser reported the download.
  struct DownloadSource {
    std::shared_ptr<Page> page;
    std::string url;
  };
  DownloadSource download_source(const std::string& frame);
  void download_begins(const Json& params, const DownloadSource& from);
  void download_progress(const Json& params);
  // Sends what every session of a page needs: the binding and the bridge
  // (and the window's init script), the domains, the asset origin's
  // interception and auto-attach of out-of-process frames. With `wait`
  // every command is answered before it returns, so that a navigation
  // after it finds them all in place.
  Status prepare(const std::string& session, const Page& page, const std::string& init_script, bool wait);

  webview::Config config_;
  Note note_;
  std::filesystem::path staging_;  // downloads land here, named by their guid
  std::unique_ptr<SerialQueue> events_;
  std::unique_ptr<FairQueue> bridge_;  // page calls, one lane per document
  std::atomic<bool> ended_{false};
  std::atomic<bool> given_up_{false};
  bool own_process_ = true;
  std::vector<std::string> args_;

  mutable std::mutex client_mu_;
  BrowserProcess proc_;
  std::vector<std::unique_ptr<devtools::Client>> clients_;  // the last one is current

  std::vector<std::chrono::steady_clock::time_point> restarts_;  // on the event worker

  std::mutex mu_;
  std::map<std::string, Session> sessions_;  // by session id
  std::set<std::shared_ptr<Page>> pages_;     // every window's page
  struct Download {
    std::shared_ptr<Page> page;
    std::string url;
    std::filesystem::path destination;
  };
  std::map<std::string, Download> downloads_;  // by guid
};

// How often the browser is started again before the engine gives up.
inline constexpr size_t kMaxRestarts = 3;
inline constexpr std::chrono::minutes kRestartWindow{5};

// The page side of the bridge for one window.
std::string bridge_script(const std::string& label);
// Where a download of `suggested` goes by default: a bare file name in the
// user's Downloads folder, never a path the server chose.
std::filesystem::path default_destination(const std::string& suggested);
// `wanted`, or the first "name (n).ext" beside it that does not exist yet.
std::filesystem::path free_name(const std::filesystem::path& wanted);

}  // namespace plat::chromium
