#include "platform/chromium/engine.hpp"

#include "context/url/url.hpp"
#include "platform/chromium/page_post.hpp"
#include "platform/json_read.hpp"
#include "platform/system.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace plat::chromium {

namespace {

constexpr const char* kBinding = "__shellIpcPost";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> browser_args(const webview::Config& c) {
  std::vector<std::string> args = {"--remote-debugging-pipe",
                                   "--user-data-dir=" + c.profile.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-default-apps",
                                   "--disable-sync",
                                   "--password-store=basic",
                                   "--disable-gpu"};
  if (c.headless) args.push_back("--headless");
  // The browser's sandbox refuses to start for root; its pages stay isolated by site.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  if (!c.host_rules.empty()) args.push_back("--host-resolver-rules=" + c.host_rules);
  if (!c.spki.empty()) {
    std::string list;
    for (auto& k : c.spki) list += (list.empty() ? "" : ",") + k;
    args.push_back("--ignore-certificate-errors-spki-list=" + list);
  }
  args.push_back("about:blank");
  return args;
}

}  // namespace

Result<std::shared_ptr<Engine>> Engine::start(const webview::Config& config, Note note) {
  std::shared_ptr<Engine> e(new Engine(config, std::move(note)));
  std::error_code ec;
  std::filesystem::create_directories(config.profile, ec);
  if (ec) return Error{"cannot make the browser's profile folder " + config.profile.string() + ": " + ec.message()};
  e->staging_ = config.profile / "downloads-in-progress";
  std::filesystem::remove_all(e->staging_, ec);
  std::filesystem::create_directories(e->staging_, ec);
  const auto args = browser_args(config);
  auto proc = spawn_browser(config.browser, args);
  if (!proc) return Error{proc.error()};
  e->proc_ = *proc;
  e->events_ = std::make_unique<SerialQueue>();
  e->bridge_ = std::make_unique<FairQueue>();
  std::weak_ptr<Engine> weak = e;
  e->client_ = std::make_unique<devtools::Client>(
      proc->from_browser, proc->to_browser,
      [weak](const devtools::Event& ev) {
        auto self = weak.lock();
        if (self && !self->record(ev)) self->events_->push([self, ev] { self->handle(ev); });
      },
      [weak](const std::string& why) {
        auto self = weak.lock();
        if (self && !self->ended_ && self->note_) self->note_({{"op", "browser.exit"}, {"reason", why}});
      });
  if (e->note_) e->note_({{"op", "browser.start"}, {"program", config.browser}, {"args", args}});
  // The first answer may take a while on a cold start.
  auto version = e->client_->call("Browser.getVersion", Json::object(), "", std::chrono::seconds(60));
  if (!version) {
    e->shutdown();
    return Error{"the browser did not start: " + version.error()};
  }
  auto& c = e->client();
  c.send("Browser.setDownloadBehavior",
         {{"behavior", "allowAndName"}, {"downloadPath", e->staging_.string()}, {"eventsEnabled", true}});
  c.send("Target.setDiscoverTargets", {{"discover", true}});
  return e;
}

Engine::~Engine() { shutdown(); }

bool Engine::alive() const { return !ended_ && client_ && client_->open(); }

void Engine::shutdown() {
  if (ended_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_)
      if (s.page) s.page->closing = true;
  }
  if (client_) {
    (void)client_->call("Browser.close", Json::object(), "", std::chrono::seconds(5));
    client_->close();
  }
  end_browser(proc_.pid, std::chrono::seconds(5), config_.profile);
  proc_.pid = -1;
  // The workers may still hold jobs that refer to this engine.
  if (events_ && !events_->on_worker()) events_->stop();
  if (bridge_ && !bridge_->on_worker()) bridge_->stop();
  std::error_code ec;
  std::filesystem::remove_all(staging_, ec);
  if (note_) note_({{"op", "browser.end"}});
}

void Engine::forget(const std::shared_ptr<Page>& page) {
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.page == page; });
  std::erase_if(downloads_, [&](const auto& kv) { return kv.second.page == page; });
}

Status Engine::prepare(const std::string& session, const Page& page, const std::string& init_script, bool wait) {
  auto& c = client();
  Status failed;
  auto run = [&](const char* method, Json params) {
    if (!wait) return c.send(method, std::move(params), session);
    if (failed.ok()) {
      auto r = c.call(method, std::move(params), session, std::chrono::seconds(30));
      if (!r) failed = Status::fail(std::string(method) + ": " + r.error());
    }
  };
  run("Runtime.addBinding", {{"name", kBinding}});
  run("Page.enable", Json::object());
  run("Page.addScriptToEvaluateOnNewDocument", {{"source", page.bridge}});
  if (!init_script.empty())
    run("Page.addScriptToEvaluateOnNewDocument", {{"source", "if (window === window.top) {\n" + init_script + "\n}"}});
  run("Runtime.enable", Json::object());
  run("Fetch.enable",
      {{"patterns", Json::array({{{"urlPattern", "http://" + std::string(webview::kAssetHost) + "/*"}},
                                 {{"urlPattern", "https://" + std::string(webview::kAssetHost) + "/*"}}})}});
  run("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  return failed;
}

void Engine::handle(const devtools::Event& e) {
  const std::string& m = e.method;
  const Json& p = e.params;
  if (m == "Target.attachedToTarget") return attached(e.session, p);
  if (m == "Fetch.requestPaused") return request_paused(e.session, p);
  if (m == "Browser.downloadWillBegin") return download_begins(p);
  if (m == "Browser.downloadProgress") return download_progress(p);
  if (m == "Target.targetCreated") {
    // A page that a page opened (window.open) is not a shell window.
    const Json info = p.contains("targetInfo") ? p["targetInfo"] : Json::object();
    if (text(info, "type") == "page" && !text(info, "openerId").empty())
      client().send("Target.closeTarget", {{"targetId", text(info, "targetId")}});
    return;
  }
  if (m == "Target.detachedFromTarget") {
    std::shared_ptr<Page> gone;
    {
      std::lock_guard lock(mu_);
      auto it = sessions_.find(text(p, "sessionId"));
      if (it == sessions_.end()) return;
      if (it->second.main && it->second.page && !it->second.page->closing) gone = it->second.page;
      sessions_.erase(it);
    }
    if (gone) {
      forget(gone);
      if (gone->events.gone) gone->events.gone();
    }
    return;
  }

}

bool Engine::record(const devtools::Event& e) {
  const std::string& m = e.method;
  const Json& p = e.params;
  if (m == "Runtime.bindingCalled") {
    binding_called(e.session, p);
    return true;
  }
  static const std::set<std::string, std::less<>> kRecorded = {
      "Runtime.executionContextCreated", "Runtime.executionContextDestroyed", "Runtime.executionContextsCleared",
      "Page.frameNavigated",             "Page.navigatedWithinDocument",      "Page.frameDetached",
      "Page.frameStartedNavigating",     "Page.loadEventFired"};
  if (!kRecorded.contains(m)) return false;
  std::optional<PageLoadEvent> load;
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(e.session);
    if (it == sessions_.end()) return true;
    Session& s = it->second;
    page = s.page;
    if (m == "Runtime.executionContextCreated") {
      context_created(s, p);
    } else if (m == "Runtime.executionContextDestroyed" || m == "Runtime.executionContextsCleared") {
      context_gone(s, m, p);
    } else if (m == "Page.frameNavigated") {
      const Json f = p.contains("frame") ? p["frame"] : Json::object();
      if (!text(f, "id").empty()) s.frames[text(f, "id")] = text(f, "url") + text(f, "urlFragment");
    } else if (m == "Page.navigatedWithinDocument") {
      if (!text(p, "frameId").empty()) s.frames[text(p, "frameId")] = text(p, "url");
    } else if (m == "Page.frameDetached") {
      s.frames.erase(text(p, "frameId"));
    } else if (m == "Page.frameStartedNavigating" && s.main && text(p, "frameId") == s.frame) {
      const std::string kind = text(p, "navigationType");
      if (kind != "sameDocument" && kind != "historySameDocument")
        load = PageLoadEvent{PageLoadEvent::Kind::Started, text(p, "url")};
    } else if (m == "Page.loadEventFired" && s.main) {
      load = PageLoadEvent{PageLoadEvent::Kind::Finished, s.frames[s.frame]};
    }
  }
  // The hook may wait for the event loop: not on the reader.
  if (load && page)
    events_->push([page, load = std::move(*load)]() mutable {
      if (!page->closing && page->events.page_load) page->events.page_load(std::move(load));
    });
  return true;
}

void Engine::attached(const std::string& parent, const Json& p) {
  const std::string child = text(p, "sessionId");
  const Json info = p.contains("targetInfo") ? p["targetInfo"] : Json::object();
  if (child.empty() || parent.empty()) return;  // our own attachments are registered by `create`
  std::shared_ptr<Page> page;
  if (text(info, "type") == "iframe") {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(parent);
    if (it != sessions_.end() && it->second.page) {
      page = it->second.page;
      Session s;
      s.page = page;
      s.frame = text(info, "targetId");
      sessions_[child] = std::move(s);
    }
  }
  // An out-of-process frame gets the bridge as every frame does; workers just run.
  if (page) (void)prepare(child, *page, {}, false);
  client().send("Runtime.runIfWaitingForDebugger", Json::object(), child);
}

void Engine::context_created(Session& s, const Json& p) {
  const Json ctx = p.contains("context") ? p["context"] : Json::object();
  const Json aux = ctx.contains("auxData") && ctx["auxData"].is_object() ? ctx["auxData"] : Json::object();
  const Json* isdefault = json::find(aux, "isDefault");
  if (!ctx.contains("id") || !ctx["id"].is_number_integer() || !isdefault || *isdefault != true ||
      text(aux, "frameId").empty() || text(ctx, "uniqueId").empty())
    return;
  auto c = std::make_shared<Context>();
  c->unique = text(ctx, "uniqueId");
  c->frame = text(aux, "frameId");
  const int64_t id = ctx["id"].get<int64_t>();
  if (auto old = s.contexts.find(id); old != s.contexts.end()) {
    old->second->alive = false;
    bridge_->drop(old->second->unique);
  }
  s.contexts[id] = std::move(c);
}

void Engine::context_gone(Session& s, const std::string& method, const Json& p) {
  // Calls still queued for a document that is gone are dropped unread, and
  // answers of those already handed on go nowhere.
  auto end = [&](const std::shared_ptr<Context>& c) {
    c->alive = false;
    bridge_->drop(c->unique);
  };
  if (method == "Runtime.executionContextsCleared") {
    for (auto& [id, c] : s.contexts) end(c);
    s.contexts.clear();
    return;
  }
  // By its unique id where the browser gives it: the same number may
  // already be a newer document's, of another process.
  const std::string unique = text(p, "executionContextUniqueId");
  const Json* number = json::find(p, "executionContextId");
  auto it = std::find_if(s.contexts.begin(), s.contexts.end(), [&](const auto& kv) {
    return unique.empty() ? number && number->is_number_integer() && kv.first == number->get<int64_t>()
                          : kv.second->unique == unique;
  });
  if (it == s.contexts.end()) return;
  end(it->second);
  s.contexts.erase(it);
}

void Engine::answer(const std::string& session, const std::shared_ptr<Context>& ctx, int64_t id, bool ok,
                    const Json& value) {
  if (!ctx->alive || !alive()) return;
  // A dropped call (a discarded value) is only forgotten by the bridge.
  const std::string expr =
      value.is_discarded()
          ? "window.__shellIpcReply(" + std::to_string(id) + ",null)"
          : "window.__shellIpcReply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                value.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
  // Evaluated in that document or, once it is gone, nowhere: never in
  // whatever document the browser now gives the same number.
  client().send("Runtime.evaluate", {{"expression", expr}, {"uniqueContextId", ctx->unique}}, session);
}

void Engine::binding_called(const std::string& session, const Json& p) {
  if (text(p, "name") != kBinding || !p.contains("executionContextId") || !p["executionContextId"].is_number_integer())
    return;
  const int64_t context = p["executionContextId"].get<int64_t>();
  std::shared_ptr<Page> page;
  std::shared_ptr<Context> ctx;
  std::string url;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    auto c = it->second.contexts.find(context);
    if (c == it->second.contexts.end()) return;  // a context the browser never reported: dropped
    auto frame = it->second.frames.find(c->second->frame);
    if (frame == it->second.frames.end()) return;
    page = it->second.page;
    ctx = c->second;
    url = frame->second;
  }
  if (!page || page->closing) return;
  auto post = read_post(text(p, "payload"));
  if (!post) return;  // not what the page-side bridge sends: dropped
  const int64_t call_id = post->id;
  std::weak_ptr<Engine> weak = weak_from_this();
  if (ctx->in_flight.fetch_add(1) >= kMaxCallsInFlight) {
    ctx->in_flight.fetch_sub(1);
    // Answered from the bridge worker: the reader never writes to the browser.
    bridge_->push(ctx->unique, [weak, session, ctx, call_id] {
      if (auto self = weak.lock()) self->answer(session, ctx, call_id, false, "too many calls in flight from this frame");
    });
    return;
  }
  IpcCall call;
  call.invoke_key = std::move(post->key);
  call.window_label = page->label;
  call.webview_label = page->label;
  call.url = std::move(url);
  call.cmd = std::move(post->cmd);
  call.payload = std::move(post->payload);
  call.reply = Reply([weak, session, ctx, id = call_id](bool ok, Json value) {
    ctx->in_flight.fetch_sub(1);
    if (auto self = weak.lock()) self->answer(session, ctx, id, ok, value);
  });
  // Each document has a lane of its own: a frame that floods waits behind
  // itself, not in front of the others.
  bridge_->push(ctx->unique, [page, call = std::move(call)]() mutable {
    if (page->events.call) page->events.call(std::move(call));
  });
}

void Engine::request_paused(const std::string& session, const Json& p) {
  const std::string id = text(p, "requestId");
  const std::string raw = p.contains("request") ? text(p["request"], "url") : std::string();
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it != sessions_.end()) page = it->second.page;
  }
  auto parsed = url::parse(raw);
  if (!parsed || parsed.url->host != webview::kAssetHost) {
    client().send("Fetch.continueRequest", {{"requestId", id}}, session);
    return;
  }
  std::optional<Asset> asset;
  if (page && page->assets) asset = page->assets(parsed.url->pathname());
  Json headers = Json::array();
  headers.push_back({{"name", "Content-Type"}, {"value", asset ? asset->mime : "text/plain; charset=utf-8"}});
  headers.push_back({{"name", "Cache-Control"}, {"value", "no-store"}});
  client().send("Fetch.fulfillRequest", {{"requestId", id},
                                         {"responseCode", asset ? 200 : 404},
                                         {"responseHeaders", headers},
                                         {"body", base64(asset ? asset->bytes : std::string("not found"))}},
                session);
}

}  // namespace plat::chromium
