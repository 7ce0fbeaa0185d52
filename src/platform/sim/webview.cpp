// The simulated web view: it runs no page. What the program asks of it is
// in the desktop's record already, so most operations here are empty; it
// only keeps which document it shows, as the console's page loads say.
#include "platform/document_origin.hpp"
#include "platform/sim/core.hpp"
#include "platform/system.hpp"
#include "platform/webview.hpp"

namespace plat::webview {

namespace {

class SimView final : public View {
 public:
  explicit SimView(std::string url) : document_(std::move(url)) {}

  void eval(const std::string&) override {}
  // Every outcome is known here at once, so a try never runs twice.
  void eval_in(const std::vector<std::string>& origins, const std::string&,
               std::function<void(EvalOutcome)> done, const std::string&) override {
    if (!document_) return done(EvalOutcome::NoDocument);
    done(origin_in(*document_, origins) ? EvalOutcome::Ran : EvalOutcome::Refused);
  }
  void set_zoom(double) override {}
  void set_size(PhysicalSize) override {}
  void set_shown(bool) override {}
  Status set_visible(bool) override { return {}; }
  Status set_memory_target(MemoryTarget) override { return {}; }
  Status screenshot(const std::filesystem::path&) override {
    return Status::fail("the simulated web view draws nothing");
  }
  // The document goes away; the next one is there once a load of it finished.
  void navigate(const std::string&) override { document_.reset(); }
  void close() override {}

  // Between a load's start and its end the old document is on its way out
  // and the new one not yet in: neither runs a script.
  void loaded(const PageLoadEvent& e) {
    if (e.kind == PageLoadEvent::Kind::Finished) document_ = e.url;
    else document_.reset();
  }

 private:
  std::optional<std::string> document_;  // its URL; none while it changes
};

class SimEngine final : public Engine {
 public:
  Result<std::unique_ptr<View>> create(const ViewSetup& setup, Events) override {
    return std::unique_ptr<View>(std::make_unique<SimView>(setup.url));
  }
  void shutdown() override {}
};

}  // namespace

std::shared_ptr<Engine> make_sim_engine() { return std::make_shared<SimEngine>(); }

}  // namespace plat::webview

namespace plat::detail {

void sim_page_load(webview::View& view, const PageLoadEvent& e) {
  if (auto* sim = dynamic_cast<webview::SimView*>(&view)) sim->loaded(e);
}

Result<std::shared_ptr<webview::Engine>> web_engine(const std::string& identifier) {
  auto& d = desktop();
  webview::Config c;
  {
    std::lock_guard lock(d.mu);
    c = d.webview;
  }
  if (c.engine == "sim") return webview::make_sim_engine();
  if (c.profile.empty()) {
    auto roaming = known_folder(Folder::RoamingAppData);
    if (!roaming) return Error{"no application-data folder for the browser's profile"};
    c.profile = *roaming / (identifier.empty() ? std::string("shell") : identifier) / "chromium";
  }
  std::shared_ptr<webview::Engine> old;
  std::optional<chromium::ProfileLock> old_lock;
  {
    std::lock_guard lock(d.mu);
    if (d.browser && d.browser_config == c && d.browser->alive()) return d.browser;
    old = std::move(d.browser);
    old_lock = std::move(d.browser_lock);
  }
  if (old) old->shutdown();
  old_lock.reset();  // its browser has ended: the profile is free again
  // Before any browser starts on it: one that found the profile in use
  // would hand over to the browser of another shell.
  auto profile_lock = chromium::ProfileLock::take(c.profile);
  if (!profile_lock) return Error{profile_lock.error()};
  auto made = webview::make_chromium_engine(c, [](Json op) { note(std::move(op)); });
  if (!made) return Error{made.error()};
  std::lock_guard lock(d.mu);
  d.browser = *made;
  d.browser_config = c;
  d.browser_lock = std::move(*profile_lock);
  return *made;
}

void end_browser() {
  std::shared_ptr<webview::Engine> old;
  std::optional<chromium::ProfileLock> old_lock;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mu);
    old = std::move(d.browser);
    old_lock = std::move(d.browser_lock);
  }
  if (old) old->shutdown();
}

}  // namespace plat::detail
