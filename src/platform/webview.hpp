// The web view of a window: one seam inside the platform layer with one
// backend per engine behind it. The simulated web view runs nothing and
// only the desktop's record shows what was asked of it; the Chromium web
// view makes each window a page of one real browser.
//
// Threading: views are created, driven and closed on the event loop. The
// events a view reports arrive on the backend's own threads; the window
// that owns the view moves them to the event loop where hooks must run.
#pragma once

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/types.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::webview {

// The host of the asset origin, served over http and https.
inline constexpr std::string_view kAssetHost = "shell.localhost";
// The host of the bridge's call protocol. The permission check counts it as
// the shell's own, so a web view never lets the network answer for it.
inline constexpr std::string_view kCallHost = "ipc.localhost";

struct ViewSetup {
  std::string label;
  std::string url;
  std::string init_script;  // main frame of every document, before its own scripts
  PhysicalSize size;
  bool visible = true;
  std::optional<Rgba> background;
  AssetSource assets;
};

// What a view reports to the window that owns it.
struct Events {
  std::function<void(PageLoadEvent)> page_load;
  // Asks the window's download handler; returns once it decided (false:
  // the download is cancelled). The handler may change the destination.
  std::function<bool(DownloadEvent&)> download;
  // A page call, with the URL of the frame that made it as the browser knows it.
  std::function<void(IpcCall)> call;
  // The page ended without being asked to (it closed itself). A page whose
  // renderer crashed is not gone: the backend records it and loads it again.
  std::function<void()> gone;
};

class View {
 public:
  virtual ~View() = default;
  virtual void eval(const std::string& script) = 0;  // main frame
  // Runs `script` in the main frame only if the document shown there at that
  // moment has one of `origins` ("https://host[:port]", as the browser
  // serialises a document's origin; an opaque origin matches none). A
  // document counts as shown once it is loaded (its own scripts have run);
  // one that goes away before the script reaches it does not run it, and
  // one that goes while the backend holds the script may have run it or
  // not: either way that counts as no document. `done` hears once what
  // became of the script: on this thread when that is known at once, else
  // on one of the backend's. With a non-empty `once`, the same script tried
  // again with the same `once` in a later document of the same origin and
  // window runs only if no earlier try ran it.
  virtual void eval_in(const std::vector<std::string>& origins, const std::string& script,
                       std::function<void(EvalOutcome)> done, const std::string& once) = 0;
  virtual void set_zoom(double factor) = 0;
  virtual void set_size(PhysicalSize size) = 0;
  virtual void set_shown(bool shown) = 0;  // the window was shown or hidden
  virtual Status set_visible(bool visible) = 0;
  virtual Status set_memory_target(MemoryTarget level) = 0;
  // A PNG of what the page shows, written to `png`.
  virtual Status screenshot(const std::filesystem::path& png) = 0;
  // Loads `url` in the main frame, as if the user had gone there.
  virtual void navigate(const std::string& url) = 0;
  virtual void close() = 0;  // idempotent
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Result<std::unique_ptr<View>> create(const ViewSetup& setup, Events events) = 0;
  // Ends the engine (for a browser: closes it and reaps its processes).
  virtual void shutdown() = 0;
  // False once the engine cannot make views any more (its browser ended).
  virtual bool alive() const { return true; }
};

// Which web view the desktop uses, chosen before the application starts.
struct Config {
  std::string engine = "sim";  // "sim" or "chromium"
  std::string browser = "chromium";
  bool headless = true;
  std::string host_rules;         // the browser's host resolver rules
  std::vector<std::string> spki;  // certificate keys trusted besides the system's
  std::filesystem::path profile;  // empty: "chromium" in the application-data folder
  bool operator==(const Config&) const = default;
};

// The simulated web view; the Chromium one (`profile` already resolved).
std::shared_ptr<Engine> make_sim_engine();
// `note` records what the browser did (its start and end, screenshots).
Result<std::shared_ptr<Engine>> make_chromium_engine(const Config& config, std::function<void(Json)> note);

}  // namespace plat::webview
