// The Chromium web view: one browser driven over its DevTools pipe, each
// window's web view one page target of it. Internal to the backend.
//
// Threads: the DevTools reader keeps the record of execution contexts and
// frames and takes page calls (cheap, never waiting, so that a page call is
// not queued behind the browser's other events, and its URL is always the
// record's at the moment of the call), and queues everything else; the
// event worker keeps the record of sessions, serves the asset origin and
// downloads, and reports page loads; the bridge worker hands page calls to
// the permission check, one document's call at a time in turns, so that a
// call waiting for the event loop never holds up the browser's events and a
// flooding frame never holds up the others. The event loop never waits for
// either worker.
#pragma once

#include "platform/chromium/browser_process.hpp"
#include "platform/chromium/devtools.hpp"
#include "platform/chromium/serial_queue.hpp"
#include "platform/webview.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plat::chromium {

// One window's page.
struct Page {
  std::string label;
  std::string target;   // its target id, also its main frame's id
  std::string session;  // the session attached to it
  webview::Events events;
  AssetSource assets;
  std::string bridge;   // the page-side bridge, made for this window
  std::atomic<bool> closing{false};
};

// A frame's document as the browser runs its script: what its calls are
// answered in. The browser's numbers of contexts are per renderer process
// and come back after a navigation to another site; the unique id does not.
struct Context {
  std::string unique;                // the browser's uniqueId: where replies are evaluated
  std::string frame;
  std::atomic<bool> alive{true};     // false once the document is gone: its replies are dropped
  std::atomic<size_t> in_flight{0};  // calls handed on and not yet answered or dropped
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
// takes; the excess is refused at once.
inline constexpr size_t kMaxCallsInFlight = 1024;

class Engine final : public webview::Engine, public std::enable_shared_from_this<Engine> {
 public:
  using Note = std::function<void(Json)>;
  static Result<std::shared_ptr<Engine>> start(const webview::Config& config, Note note);
  ~Engine() override;

  Result<std::unique_ptr<webview::View>> create(const webview::ViewSetup& setup, webview::Events events) override;
  void shutdown() override;
  bool alive() const override;

  devtools::Client& client() { return *client_; }
  void forget(const std::shared_ptr<Page>& page);
  void note(Json op) const {
    if (note_) note_(std::move(op));
  }

 private:
  Engine(webview::Config config, Note note) : config_(std::move(config)), note_(std::move(note)) {}
  void handle(const devtools::Event& e);
  // On the reader: what belongs to a session's record of contexts and
  // frames, and page calls. False for every other event.
  bool record(const devtools::Event& e);
  void attached(const std::string& parent, const Json& params);
  void binding_called(const std::string& session, const Json& params);
  void context_created(Session& s, const Json& params);
  void context_gone(Session& s, const std::string& method, const Json& params);
  void answer(const std::string& session, const std::shared_ptr<Context>& ctx, int64_t id, bool ok, const Json& value);
  void request_paused(const std::string& session, const Json& params);
  void download_begins(const Json& params);
  void download_progress(const Json& params);
  // Sends what every session of a page needs: the binding and the bridge
  // (and the window's init script), the domains, the asset origin's
  // interception and auto-attach of out-of-process frames. With `wait`
  // every command is answered before it returns, so that a navigation
  // after it finds them all in place.
  Status prepare(const std::string& session, const Page& page, const std::string& init_script, bool wait);

  webview::Config config_;
  Note note_;
  BrowserProcess proc_;
  std::filesystem::path staging_;  // downloads land here, named by their guid
  std::unique_ptr<devtools::Client> client_;
  std::unique_ptr<SerialQueue> events_;
  std::unique_ptr<FairQueue> bridge_;  // page calls, one lane per document
  std::atomic<bool> ended_{false};

  std::mutex mu_;
  std::map<std::string, Session> sessions_;  // by session id
  struct Download {
    std::shared_ptr<Page> page;
    std::string url;
    std::filesystem::path destination;
  };
  std::map<std::string, Download> downloads_;  // by guid
};

// The page side of the bridge for one window.
std::string bridge_script(const std::string& label);
// Where a download of `suggested` goes by default: a bare file name in the
// user's Downloads folder, never a path the server chose.
std::filesystem::path default_destination(const std::string& suggested);
// `wanted`, or the first "name (n).ext" beside it that does not exist yet.
std::filesystem::path free_name(const std::filesystem::path& wanted);

}  // namespace plat::chromium
