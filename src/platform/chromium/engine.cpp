#include "platform/chromium/engine.hpp"

#include "context/url/url.hpp"
#include "platform/chromium/call_event.hpp"
#include "platform/chromium/from_browser.hpp"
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

// The end of the shell waits this long in all for the browser to close by
// itself, then ends what is left of it. A browser busy with its pages (a page
// that makes and drops frames without pause) answers "Browser.close" late and
// takes as long again to end; a closed browser keeps its profile whole, and
// the wait for its answer leaves time for it to end after.
constexpr auto kExitBudget = std::chrono::seconds(4);
constexpr auto kCloseAnswer = std::chrono::milliseconds(2500);

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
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
  // No page comes back from the back/forward cache: a document brought back
  // runs its first calls before the browser reports which URL its frame
  // shows again, and a frame of another site in it before the shell is
  // attached to it again, when the browser drops them unseen.
  args.push_back("--disable-features=BackForwardCache");
  // The browser's sandbox refuses to start for root; its pages stay isolated by site.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  // The shell's own hosts first: the first rule that names a host wins.
  args.push_back("--host-resolver-rules=" + own_host_rules() + (c.host_rules.empty() ? "" : ", " + c.host_rules));
  if (!c.spki.empty()) {
    std::string list;
    for (auto& k : c.spki) list += (list.empty() ? "" : ",") + k;
    args.push_back("--ignore-certificate-errors-spki-list=" + list);
  }
  args.push_back("about:blank");
  return args;
}

// Where each event the engine takes is taken.
enum class Taken {
  Call,      // on the reader, unread: routed to the calling document's turn
  Record,    // on the reader: the record of contexts and frames
  Download,  // on the reader, who started it; judged on the event worker
  Worker,    // on the event worker
};

struct TakenEvent {
  std::string_view method;
  Taken where;
  size_t longest = devtools::kMaxMessage;  // a longer message is dropped unread
};

// Every event the engine takes. The browser sends many more (console calls,
// exceptions, the Page domain's progress), as many as a page likes: the
// client drops them unread.
constexpr TakenEvent kTaken[] = {
    // A call larger than the bridge posts is not read at all.
    {"Runtime.bindingCalled", Taken::Call, kMaxCallMessage},
    {"Runtime.executionContextCreated", Taken::Record},
    {"Runtime.executionContextDestroyed", Taken::Record},
    {"Runtime.executionContextsCleared", Taken::Record},
    {"Page.frameNavigated", Taken::Record},
    {"Page.navigatedWithinDocument", Taken::Record},
    {"Page.frameDetached", Taken::Record},
    {"Page.frameStartedNavigating", Taken::Record},
    {"Page.loadEventFired", Taken::Record},
    {"Page.domContentEventFired", Taken::Record},
    {"Browser.downloadWillBegin", Taken::Download},
    {"Browser.downloadProgress", Taken::Worker},
    {"Target.attachedToTarget", Taken::Worker},
    {"Target.detachedFromTarget", Taken::Worker},
    {"Target.targetCreated", Taken::Worker},
    {"Fetch.requestPaused", Taken::Worker},
    {"Inspector.targetCrashed", Taken::Worker},
};

std::optional<Taken> taken(std::string_view method) {
  for (const TakenEvent& t : kTaken)
    if (t.method == method) return t.where;
  return std::nullopt;
}

devtools::EventFilter taken_events(std::function<void(const std::string&, std::string_view)> calls) {
  devtools::EventFilter filter;
  for (const TakenEvent& t : kTaken) filter.rules[std::string(t.method)] = {t.longest, t.where == Taken::Call};
  filter.only_listed = true;
  filter.unparsed = std::move(calls);
  return filter;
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
  e->args_ = browser_args(config);
  e->events_ = std::make_unique<SerialQueue>("devtools-events");
  e->bridge_ = std::make_unique<FairQueue>("page-calls");
  if (Status s = e->launch(); !s) {
    e->shutdown();
    return Error{s.error()};
  }
  return e;
}

Result<std::shared_ptr<Engine>> Engine::over(const webview::Config& config, Note note, int read_fd, int write_fd) {
  std::shared_ptr<Engine> e(new Engine(config, std::move(note)));
  e->own_process_ = false;
  e->staging_ = config.profile / "downloads-in-progress";
  e->events_ = std::make_unique<SerialQueue>("devtools-events");
  e->bridge_ = std::make_unique<FairQueue>("page-calls");
  if (Status s = e->launch(std::pair{read_fd, write_fd}); !s) {
    e->shutdown();
    return Error{s.error()};
  }
  return e;
}

void Engine::connect(int read_fd, int write_fd) {
  std::weak_ptr<Engine> weak = weak_from_this();
  // Held while the client is made: its end may be reported before it is in the list.
  std::lock_guard lock(client_mu_);
  const size_t generation = clients_.size();
  clients_.push_back(std::make_unique<devtools::Client>(
      read_fd, write_fd,
      [weak](const devtools::Event& ev) {
        auto self = weak.lock();
        // Once the shell ends, what the browser still says is read and dropped.
        if (self && !self->ended_) self->route(ev);
      },
      [weak, generation](const std::string& why) {
        auto self = weak.lock();
        if (!self || self->ended_) return;
        self->note({{"op", "browser.exit"}, {"reason", why}});
        if (!self->own_process_) {
          self->given_up_ = true;
          return;
        }
        // Not on the reader: the restart waits for the new browser's answers.
        self->events_->push([self, why, generation] { self->restart(why, generation); });
      },
      devtools::kMaxMessage, taken_events([weak](const std::string&, std::string_view text) {
        auto self = weak.lock();
        if (self && !self->ended_) self->binding_called(text);
      })));
}

Status Engine::launch(std::optional<std::pair<int, int>> fds) {
  if (fds) {
    connect(fds->first, fds->second);
  } else {
    auto proc = spawn_browser(config_.browser, args_, {}, browser_environment(config_.profile));
    if (!proc) return Status::fail(proc.error());
    {
      std::lock_guard lock(client_mu_);
      proc_ = *proc;
    }
    connect(proc->from_browser, proc->to_browser);
    // A shutdown that came first found no browser of this start to end.
    if (ended_) {
      std::lock_guard lock(client_mu_);
      clients_.back()->close();
      end_browser(proc_.pid, std::chrono::milliseconds(0), config_.profile);
      proc_.pid = -1;
      return Status::fail("the web view was shut down");
    }
    note({{"op", "browser.start"}, {"program", config_.browser}, {"args", args_}, {"pid", proc->pid}});
  }
  // The first answer may take a while on a cold start.
  auto version = client().call("Browser.getVersion", Json::object(), "", std::chrono::seconds(60));
  if (!version) return Status::fail("the browser did not start: " + version.error());
  auto& c = client();
  c.send("Browser.setDownloadBehavior",
         {{"behavior", "allowAndName"}, {"downloadPath", staging_.string()}, {"eventsEnabled", true}});
  c.send("Target.setDiscoverTargets", {{"discover", true}});
  return {};
}

Engine::~Engine() { shutdown(); }

bool Engine::alive() const { return !ended_ && !given_up_; }

void Engine::shutdown() {
  if (ended_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    for (auto& page : pages_) page->closing = true;
  }
  devtools::Client* current = nullptr;
  {
    std::lock_guard lock(client_mu_);
    if (!clients_.empty()) current = clients_.back().get();
  }
  const auto until = std::chrono::steady_clock::now() + kExitBudget;
  if (current && current->open()) (void)current->call("Browser.close", Json::object(), "", kCloseAnswer);
  pid_t pid;
  {
    std::lock_guard lock(client_mu_);
    pid = proc_.pid;
    proc_.pid = -1;
  }
  // The reader goes on reading meanwhile: a browser that cannot write the
  // rest of its events into a full pipe never ends by itself.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  end_browser(pid, std::max(left, std::chrono::milliseconds(0)), config_.profile);
  if (current) current->close();
  // The workers may still hold jobs that refer to this engine.
  if (events_ && !events_->on_worker()) events_->stop();
  if (bridge_ && !bridge_->on_worker()) bridge_->stop();
  if (own_process_) {
    std::error_code ec;
    std::filesystem::remove_all(staging_, ec);
  }
  note({{"op", "browser.end"}});
}

void Engine::restart(std::string why, size_t generation) {
  {
    // The end of a browser that was already replaced.
    std::lock_guard lock(client_mu_);
    if (generation + 1 != clients_.size()) return;
  }
  for (;;) {
    if (ended_ || given_up_) return;
    pid_t old;
    {
      std::lock_guard lock(client_mu_);
      clients_.back()->close();
      old = proc_.pid;
      proc_.pid = -1;
    }
    // Its helpers may outlive it: the whole group goes.
    end_browser(old, std::chrono::milliseconds(0), config_.profile);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(restarts_, [&](auto at) { return now - at >= kRestartWindow; });
    if (restarts_.size() >= kMaxRestarts) {
      given_up_ = true;
      std::fprintf(stderr,
                   "the browser of the web views ended %zu times within %lld minutes (last: %s); it is not started "
                   "again and the windows stay without their pages\n",
                   restarts_.size() + 1, static_cast<long long>(kRestartWindow.count()), why.c_str());
      note({{"op", "browser.gave_up"}, {"reason", why}});
      return;
    }
    restarts_.push_back(now);
    {
      std::lock_guard lock(mu_);
      // The documents went with the browser: their calls are answered nowhere.
      for (auto& [id, session] : sessions_)
        for (auto& [number, ctx] : session.contexts) {
          ctx->alive = false;
          bridge_->drop(ctx->unique);
        }
      sessions_.clear();
      downloads_.clear();  // their staging files went with the browser
    }
    std::error_code ec;
    std::filesystem::remove_all(staging_, ec);
    std::filesystem::create_directories(staging_, ec);
    Status started = launch();
    if (started) break;
    why = started.error();
  }
  std::vector<std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(mu_);
    pages.assign(pages_.begin(), pages_.end());
  }
  for (auto& page : pages) {
    if (page->closing) continue;
    if (Status s = open_page(page); !s) {
      std::fprintf(stderr, "the page of window %s could not be made again: %s\n", page->label.c_str(),
                   s.error().c_str());
      continue;
    }
    auto& c = client();
    const Json metrics = page->metrics();
    if (!metrics.is_null()) c.send("Emulation.setDeviceMetricsOverride", metrics, page->session());
    if (!page->shown()) show(*page, false);
    const std::string url = page->url();
    if (!url.empty()) c.send("Page.navigate", {{"url", url}}, page->session());
    note({{"op", "webview.page"}, {"label", page->label}, {"target", page->target()}, {"url", url}});
  }
}

void Engine::forget(const std::shared_ptr<Page>& page) {
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.page == page; });
  std::erase_if(downloads_, [&](const auto& kv) { return kv.second.page == page; });
  pages_.erase(page);
}

void Engine::show(const Page& page, bool shown) {
  auto self = shared_from_this();
  client().send("Browser.getWindowForTarget", {{"targetId", page.target()}}, "", [self, shown](Result<Json> r) {
    if (!r || !r->contains("windowId") || !self->alive()) return;
    self->client().send("Browser.setWindowBounds",
                        {{"windowId", (*r)["windowId"]}, {"bounds", {{"windowState", shown ? "normal" : "minimized"}}}});
  });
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
  // Only the shell's own hosts: every other request goes its way unpaused.
  run("Fetch.enable", {{"patterns", own_request_patterns()}});
  run("Inspector.enable", Json::object());
  run("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  return failed;
}

void Engine::route(const devtools::Event& e) {
  const auto where = taken(e.method);
  if (!where) return;
  switch (*where) {
    case Taken::Call:
      // Read as the browser writes it (only from `take`: the client hands calls on unparsed).
      binding_called(Json{{"method", e.method}, {"params", e.params}, {"sessionId", e.session}}.dump(
          -1, ' ', false, Json::error_handler_t::replace));
      return;
    case Taken::Record:
      record(e);
      return;
    case Taken::Download: {
      // Judged by the document its frame shows now: by the time the worker
      // gets to it, another one may have come.
      DownloadSource from = download_source(json::text_or_empty(e.params, "frameId"));
      events_->push([self = shared_from_this(), params = e.params, from = std::move(from)] {
        self->download_begins(params, from);
      });
      return;
    }
    case Taken::Worker:
      events_->push([self = shared_from_this(), e] { self->handle(e); });
      return;
  }
}

void Engine::take(const devtools::Event& e) { route(e); }

void Engine::handle(const devtools::Event& e) {
  const std::string& m = e.method;
  const Json& p = e.params;
  if (m == "Target.attachedToTarget") return attached(e.session, p);
  if (m == "Fetch.requestPaused") return request_paused(e.session, p);
  if (m == "Browser.downloadProgress") return download_progress(p);
  if (m == "Inspector.targetCrashed") return crashed(e.session, p);
  if (m == "Target.targetCreated") {
    // A page that a page opened (window.open) is not a shell window.
    const Json info = p.contains("targetInfo") ? p["targetInfo"] : Json::object();
    if (json::text_or_empty(info, "type") == "page" && !json::text_or_empty(info, "openerId").empty())
      client().send("Target.closeTarget", {{"targetId", json::text_or_empty(info, "targetId")}});
    return;
  }
  if (m == "Target.detachedFromTarget") {
    std::shared_ptr<Page> gone;
    {
      std::lock_guard lock(mu_);
      auto it = sessions_.find(json::text_or_empty(p, "sessionId"));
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

void Engine::record(const devtools::Event& e) {
  const std::string& m = e.method;
  const Json& p = e.params;
  std::optional<PageLoadEvent> load;
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(e.session);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    page = s.page;
    if (m == "Runtime.executionContextCreated") {
      context_created(s, p);
    } else if (m == "Runtime.executionContextDestroyed" || m == "Runtime.executionContextsCleared") {
      context_gone(s, m, p);
    } else if (m == "Page.frameNavigated") {
      const Json f = p.contains("frame") ? p["frame"] : Json::object();
      if (!json::text_or_empty(f, "id").empty()) s.frames[json::text_or_empty(f, "id")] = json::text_or_empty(f, "url") + json::text_or_empty(f, "urlFragment");
    } else if (m == "Page.navigatedWithinDocument") {
      if (!json::text_or_empty(p, "frameId").empty()) s.frames[json::text_or_empty(p, "frameId")] = json::text_or_empty(p, "url");
    } else if (m == "Page.frameDetached") {
      s.frames.erase(json::text_or_empty(p, "frameId"));
    } else if (m == "Page.frameStartedNavigating" && s.main && json::text_or_empty(p, "frameId") == s.frame) {
      const std::string kind = json::text_or_empty(p, "navigationType");
      if (kind != "sameDocument" && kind != "historySameDocument")
        load = PageLoadEvent{PageLoadEvent::Kind::Started, json::text_or_empty(p, "url")};
    } else if (m == "Page.loadEventFired" && s.main) {
      load = PageLoadEvent{PageLoadEvent::Kind::Finished, s.frames[s.frame]};
    }
    // The main frame's document has defined what scripts for it call.
    if ((m == "Page.domContentEventFired" || m == "Page.loadEventFired") && s.main)
      for (auto& [id, c] : s.contexts)
        if (c->frame == s.frame) c->loaded = true;
  }
  // The main frame's URL is where a crashed page is loaded again.
  if (m == "Page.frameNavigated" || m == "Page.navigatedWithinDocument") remember_url(e.session, m, p);
  // The hook may wait for the event loop: not on the reader.
  if (load && page)
    events_->push([page, load = std::move(*load)]() mutable {
      if (!page->closing && page->events.page_load) page->events.page_load(std::move(load));
    });
}

void Engine::attached(const std::string& parent, const Json& p) {
  const std::string child = json::text_or_empty(p, "sessionId");
  const Json info = p.contains("targetInfo") ? p["targetInfo"] : Json::object();
  if (child.empty() || parent.empty()) return;  // our own attachments are registered by `create`
  std::shared_ptr<Page> page;
  if (json::text_or_empty(info, "type") == "iframe") {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(parent);
    if (it != sessions_.end() && it->second.page) {
      page = it->second.page;
      Session s;
      s.page = page;
      s.frame = json::text_or_empty(info, "targetId");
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
      json::text_or_empty(aux, "frameId").empty() || json::text_or_empty(ctx, "uniqueId").empty())
    return;
  auto c = std::make_shared<Context>();
  c->unique = json::text_or_empty(ctx, "uniqueId");
  c->frame = json::text_or_empty(aux, "frameId");
  c->origin = json::text_or_empty(ctx, "origin");
  const int64_t id = ctx["id"].get<int64_t>();
  if (auto old = s.contexts.find(id); old != s.contexts.end()) {
    old->second->alive = false;
    bridge_->drop(old->second->unique);
  }
  s.contexts[id] = std::move(c);
}

std::shared_ptr<Context> Engine::shown_document(const Page& page) {
  const std::string session = page.session();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return nullptr;
  std::shared_ptr<Context> shown;
  for (auto& [id, c] : it->second.contexts) {
    if (c->frame != it->second.frame) continue;
    if (shown) return nullptr;  // two documents of the main frame at once: not known which one shows
    shown = c;
  }
  return shown;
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
  const std::string unique = json::text_or_empty(p, "executionContextUniqueId");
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
  // A dropped call (a discarded value) is only forgotten by the bridge. The
  // key comes first: the page may call the reply function too, but without
  // the key it settles nothing.
  static const std::string from = "window.__shellIpcReply(" + Json(invoke_key()).dump() + ",";
  const std::string expr =
      value.is_discarded()
          ? from + std::to_string(id) + ",null)"
          : from + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                value.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
  // Evaluated in that document or, once it is gone, nowhere: never in
  // whatever document the browser now gives the same number.
  client().send("Runtime.evaluate", {{"expression", expr}, {"uniqueContextId", ctx->unique}}, session);
}

void Engine::binding_called(std::string_view event) {
  auto read = read_call_event(event);
  if (!read || read->name != kBinding) return;
  const std::string session = std::move(read->session);
  std::shared_ptr<Page> page;
  std::shared_ptr<Context> ctx;
  std::string url;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    auto c = it->second.contexts.find(read->context);
    if (c == it->second.contexts.end()) return;  // a context the browser never reported: dropped
    // A frame that never navigated (its first empty document, or one a
    // javascript: URL wrote) shows about:blank.
    auto frame = it->second.frames.find(c->second->frame);
    url = frame == it->second.frames.end() ? "about:blank" : frame->second;
    page = it->second.page;
    ctx = c->second;
  }
  if (!page || page->closing) return;
  std::weak_ptr<Engine> weak = weak_from_this();
  const size_t bytes = read->payload.size();
  const bool room = ctx->in_flight.fetch_add(1) < kMaxCallsInFlight;
  if (!room || ctx->unread.fetch_add(bytes) + bytes > kMaxUnreadCallBytes) {
    if (room) ctx->unread.fetch_sub(bytes);
    ctx->in_flight.fetch_sub(1);
    // The number alone is read, from where the bridge writes it; a call
    // that does not begin so is no call of the bridge: dropped. Answered
    // from the bridge worker: the reader never writes to the browser.
    if (auto id = leading_call_id(read->payload))
      bridge_->push(ctx->unique, [weak, session, ctx, id = *id] {
        if (auto self = weak.lock()) self->answer(session, ctx, id, false, "too many calls in flight from this frame");
      });
    return;
  }
  // Each document has a lane of its own, where its calls are read: a frame
  // that floods waits behind itself, not in front of the others.
  bridge_->push(ctx->unique, [weak, session, page, ctx, url = std::move(url),
                              payload = std::string(read->payload)]() mutable {
    ctx->unread.fetch_sub(payload.size());
    // A window closed meanwhile takes no more calls: those still waiting are dropped unread.
    const auto text = page->closing ? std::nullopt : string_token_text(payload);
    std::string().swap(payload);
    auto post = text ? read_post(*text) : std::nullopt;
    if (!post) {
      ctx->in_flight.fetch_sub(1);
      return;  // not what the page-side bridge sends: dropped
    }
    IpcCall call;
    call.invoke_key = std::move(post->key);
    call.window_label = page->label;
    call.webview_label = page->label;
    call.url = std::move(url);
    call.origin = ctx->origin;
    call.cmd = std::move(post->cmd);
    call.payload = std::move(post->payload);
    call.reply = Reply([weak, session, ctx, id = post->id](bool ok, Json value) {
      ctx->in_flight.fetch_sub(1);
      if (auto self = weak.lock()) self->answer(session, ctx, id, ok, value);
    });
    if (page->events.call) page->events.call(std::move(call));
  });
}

void Engine::request_paused(const std::string& session, const Json& p) {
  const std::string id = json::text_or_empty(p, "requestId");
  const std::string raw = p.contains("request") && p["request"].is_object() ? json::text_or_empty(p["request"], "url") : std::string();
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it != sessions_.end()) page = it->second.page;
  }
  const OwnRequest own = own_request(raw);
  if (own.host == OwnRequest::Host::None) {
    client().send("Fetch.continueRequest", {{"requestId", id}}, session);
    return;
  }
  if (own.host == OwnRequest::Host::Refused) {
    client().send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
    return;
  }
  std::optional<Asset> asset;
  if (page && page->assets) asset = page->assets(own.path);
  Json headers = Json::array();
  headers.push_back({{"name", "Content-Type"}, {"value", asset ? asset->mime : "text/plain; charset=utf-8"}});
  headers.push_back({{"name", "Cache-Control"}, {"value", "no-store"}});
  client().send("Fetch.fulfillRequest", {{"requestId", id},
                                         {"responseCode", asset ? 200 : 404},
                                         {"responseHeaders", headers},
                                         {"body", base64(asset ? asset->bytes : std::string("not found"))}},
                session);
}

// The page of a main session whose renderer ended is loaded again at its
// URL: the target and its session outlive the renderer.
void Engine::crashed(const std::string& session, const Json& p) {
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end() || !it->second.main) return;
    page = it->second.page;
  }
  if (!page || page->closing) return;
  const std::string url = page->url();
  const bool again = page->may_reload(std::chrono::steady_clock::now());
  note({{"op", "webview.gone"}, {"label", page->label}, {"reason", json::text_or_empty(p, "status").empty() ? "crashed" : json::text_or_empty(p, "status")},
        {"url", url}, {"reloaded", again}});
  if (!again) {
    std::fprintf(stderr, "the page of window %s keeps crashing; it is not loaded again\n", page->label.c_str());
    return;
  }
  client().send("Page.navigate", {{"url", url.empty() ? std::string("about:blank") : url}}, session);
}

void Engine::remember_url(const std::string& session, const std::string& method, const Json& p) {
  std::string url;
  std::shared_ptr<Page> page;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end() || !it->second.main) return;
    const Session& s = it->second;
    if (method == "Page.frameNavigated") {
      const Json f = p.contains("frame") && p["frame"].is_object() ? p["frame"] : Json::object();
      if (json::text_or_empty(f, "id") != s.frame || !json::text_or_empty(f, "unreachableUrl").empty()) return;
      url = json::text_or_empty(f, "url") + json::text_or_empty(f, "urlFragment");
    } else {
      if (json::text_or_empty(p, "frameId") != s.frame) return;
      url = json::text_or_empty(p, "url");
    }
    page = s.page;
  }
  if (page && !url.empty()) page->set_url(std::move(url));
}

std::string Page::target() const {
  std::lock_guard lock(mu_);
  return target_;
}
std::string Page::session() const {
  std::lock_guard lock(mu_);
  return session_;
}
void Page::attach(std::string target, std::string session) {
  std::lock_guard lock(mu_);
  target_ = std::move(target);
  session_ = std::move(session);
}
std::string Page::url() const {
  std::lock_guard lock(mu_);
  return url_;
}
void Page::set_url(std::string url) {
  std::lock_guard lock(mu_);
  url_ = std::move(url);
}
Json Page::metrics() const {
  std::lock_guard lock(mu_);
  return metrics_;
}
void Page::set_metrics(Json metrics) {
  std::lock_guard lock(mu_);
  metrics_ = std::move(metrics);
}
bool Page::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}
void Page::set_shown(bool shown) {
  std::lock_guard lock(mu_);
  shown_ = shown;
}
bool Page::may_reload(std::chrono::steady_clock::time_point now) {
  // A page that crashes its renderer on every load would load for ever.
  constexpr size_t kReloads = 3;
  std::lock_guard lock(mu_);
  std::erase_if(reloads_, [&](auto at) { return now - at >= std::chrono::minutes(1); });
  if (reloads_.size() >= kReloads) return false;
  reloads_.push_back(now);
  return true;
}

}  // namespace plat::chromium
