// A window's web view as one page target of the browser.
#include "platform/chromium/engine.hpp"
#include "platform/chromium/page_post.hpp"
#include "platform/bridge.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace res {
extern const std::string_view ipc_bridge_js;
}

namespace plat::chromium {

namespace {

std::string js_string(const std::string& s) { return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace); }

// An opaque origin serialises without a host: "://" from the browser, "null" in the standard.
bool has_site(std::string_view origin) {
  const size_t sep = origin.find("://");
  return sep != std::string_view::npos && sep > 0 && sep + 3 < origin.size();
}

// The browser answers "Inspected target navigated or closed" for a script
// whose document went while it held the script: it may have run there or
// not. A script tried again is known by its `once` in the session storage
// that the window's documents of one origin share: the first try to run
// notes it there, and a later try that finds it runs nothing. The storage
// keeps the last kOnceKept of them.
constexpr int kOnceKept = 256;

std::string run_once(const std::string& script, const std::string& once) {
  if (once.empty()) return script;
  return "(function(){var k='talven-veza-ran',t=" + js_string(once) +
         ";try{var s=(sessionStorage.getItem(k)||'').split(' ');if(s.indexOf(t)>=0)return;s.push(t);"
         "sessionStorage.setItem(k,s.slice(-" + std::to_string(kOnceKept) + ").join(' '));}catch(e){}\n" +
         script + "\n})();";
}

void replace_all(std::string& s, std::string_view what, const std::string& with) {
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
}

class PageView final : public webview::View {
 public:
  PageView(std::shared_ptr<Engine> engine, std::shared_ptr<Page> page, PhysicalSize size)
      : engine_(std::move(engine)), page_(std::move(page)), size_(size) {}
  ~PageView() override { close(); }

  void eval(const std::string& script) override {
    if (live()) client().send("Runtime.evaluate", {{"expression", script}}, page_->session());
  }
  // Bound to the document that was checked: should another have taken its
  // place meanwhile, the browser finds no such context, runs nothing and
  // answers an error. A document still being parsed may lack what the
  // script calls: it is not there yet.
  void eval_in(const std::vector<std::string>& origins, const std::string& script,
               std::function<void(EvalOutcome)> done, const std::string& once) override {
    const auto shown = live() ? engine_->shown_document(*page_) : nullptr;
    if (!shown || !shown->alive || !shown->loaded) return done(EvalOutcome::NoDocument);
    if (std::find(origins.begin(), origins.end(), shown->origin) == origins.end() || !has_site(shown->origin))
      return done(EvalOutcome::Refused);
    client().send("Runtime.evaluate", {{"expression", run_once(script, once)}, {"uniqueContextId", shown->unique}},
                  page_->session(),
                  [done = std::move(done)](const Result<Json>& answer) {
                    done(answer ? EvalOutcome::Ran : EvalOutcome::NoDocument);
                  });
  }
  void set_zoom(double factor) override {
    if (!std::isfinite(factor) || factor <= 0) return;
    zoom_ = factor;
    metrics();
  }
  void set_size(PhysicalSize size) override {
    size_ = size;
    metrics();
  }
  void set_shown(bool shown) override {
    // A hidden window's page is a minimised browser window: the page sees itself hidden.
    page_->set_shown(shown);
    if (live()) engine_->show(*page_, shown);
  }
  // The browser has no counterpart of the controller's visibility or memory target.
  Status set_visible(bool) override { return {}; }
  Status set_memory_target(MemoryTarget) override { return {}; }

  Status screenshot(const std::filesystem::path& png) override {
    if (!live()) return Status::fail("the page is closed");
    auto shot = client().call("Page.captureScreenshot", {{"format", "png"}}, page_->session(), std::chrono::seconds(30));
    if (!shot) return Status::fail("screenshot: " + shot.error());
    auto data = shot->find("data");
    if (data == shot->end() || !data->is_string()) return Status::fail("screenshot: the browser sent no picture");
    const std::string& b64 = data->get_ref<const std::string&>();
    std::string bytes(b64.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(), b64.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return Status::fail("screenshot: the picture is not base64");
    bytes.resize(len);
    std::ofstream out(png, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return Status::fail("screenshot: cannot write " + png.string());
    engine_->note({{"op", "webview.screenshot"}, {"label", page_->label}, {"path", png.string()}, {"bytes", len}});
    return {};
  }

  void navigate(const std::string& url) override {
    if (live()) client().send("Page.navigate", {{"url", url}}, page_->session());
  }

  void close() override {
    if (page_->closing.exchange(true)) return;
    if (engine_->alive()) client().send("Target.closeTarget", {{"targetId", page_->target()}});
    engine_->forget(page_);
  }

  // The window's size at the zoom: the layout is size/zoom CSS pixels drawn
  // at zoom device pixels each, as the browser's own zoom draws it.
  void metrics() {
    const uint32_t w = size_.width ? size_.width : 800, h = size_.height ? size_.height : 600;
    Json params = {{"width", std::max<long>(1, std::lround(w / zoom_))},
                   {"height", std::max<long>(1, std::lround(h / zoom_))},
                   {"deviceScaleFactor", zoom_},
                   {"mobile", false}};
    page_->set_metrics(params);  // a page made again after a restart takes them over
    if (live()) client().send("Emulation.setDeviceMetricsOverride", std::move(params), page_->session());
  }

 private:
  bool live() const { return !page_->closing && engine_->alive(); }
  devtools::Client& client() { return engine_->client(); }

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Page> page_;
  PhysicalSize size_;
  double zoom_ = 1.0;
};

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string s(res::ipc_bridge_js);
  replace_all(s, "__KEY__", js_string(invoke_key()));
  replace_all(s, "__LABEL__", js_string(label));
  replace_all(s, "__MAX_CALL_BYTES__", std::to_string(kMaxCallBytes));
  return s;
}

Status Engine::open_page(const std::shared_ptr<Page>& page) {
  auto target = client().call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
  if (!target) return Status::fail("cannot open a page: " + target.error());
  const std::string target_id = target->value("targetId", "");
  auto attached = client().call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
  if (!attached || !attached->contains("sessionId") || !(*attached)["sessionId"].is_string()) {
    client().send("Target.closeTarget", {{"targetId", target_id}});
    return Status::fail("cannot attach to the page: " + (attached ? std::string("no session") : attached.error()));
  }
  const std::string session = (*attached)["sessionId"].get<std::string>();
  page->attach(target_id, session);
  {
    std::lock_guard lock(mu_);
    Session s;
    s.page = page;
    s.main = true;
    s.frame = target_id;
    sessions_[session] = std::move(s);
  }
  if (Status s = prepare(session, *page, page->init_script, true); !s) {
    client().send("Target.closeTarget", {{"targetId", target_id}});
    std::lock_guard lock(mu_);
    sessions_.erase(session);
    return Status::fail("cannot prepare the page: " + s.error());
  }
  if (page->background) {
    const Rgba& b = *page->background;
    client().send("Emulation.setDefaultBackgroundColorOverride",
                  {{"color", {{"r", b.r}, {"g", b.g}, {"b", b.b}, {"a", b.a / 255.0}}}}, session);
  }
  return {};
}

Result<std::unique_ptr<webview::View>> Engine::create(const webview::ViewSetup& setup, webview::Events events) {
  if (!alive()) return Error{"the browser of the web view has ended"};
  auto page = std::make_shared<Page>();
  page->label = setup.label;
  page->events = std::move(events);
  page->assets = setup.assets;
  page->bridge = bridge_script(setup.label);
  page->init_script = setup.init_script;
  page->background = setup.background;
  page->set_url(setup.url);
  if (Status s = open_page(page); !s) return Error{s.error()};
  {
    std::lock_guard lock(mu_);
    pages_.insert(page);
  }
  auto view = std::make_unique<PageView>(shared_from_this(), page, setup.size);
  view->metrics();
  if (!setup.visible) view->set_shown(false);
  if (!setup.url.empty()) client().send("Page.navigate", {{"url", setup.url}}, page->session());
  note({{"op", "webview.page"}, {"label", setup.label}, {"target", page->target()}});
  return std::unique_ptr<webview::View>(std::move(view));
}

}  // namespace plat::chromium

namespace plat::webview {

Result<std::shared_ptr<Engine>> make_chromium_engine(const Config& config, std::function<void(Json)> note) {
  auto made = chromium::Engine::start(config, std::move(note));
  if (!made) return Error{made.error()};
  return std::shared_ptr<Engine>(*made);
}

}  // namespace plat::webview
