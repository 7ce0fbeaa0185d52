#include "context/acl.hpp"

#include <cstdio>
#include <utility>

namespace ctx {

namespace {

constexpr std::string_view kModulePrefix = "plugin:";
constexpr std::string_view kLocalhostSuffix = ".localhost";

bool is_web(const url::Url& u) { return u.scheme == "http" || u.scheme == "https"; }

bool origin_matches(const EntryOrigin& rule, const CallOrigin& origin) {
  if (std::holds_alternative<LocalOrigin>(rule)) return std::holds_alternative<LocalOrigin>(origin);
  const auto* page = std::get_if<RemotePage>(&origin);
  return page && page->parsed && std::get<RemoteRule>(rule).pattern.test(*page->parsed);
}

bool any_match(const std::vector<Glob>& globs, std::string_view label) {
  for (const Glob& g : globs)
    if (g.matches(label)) return true;
  return false;
}

bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, const CallOrigin& origin) {
  if (!origin_matches(e.origin, origin)) return false;
  return any_match(e.webviews, webview) || any_match(e.windows, window);
}

// The lookup proper; the caller holds the tables' lock.
std::optional<MatchedGrants> lookup(const AccessTables& t, std::string_view key, std::string_view window,
                                    std::string_view webview, const CallOrigin& origin) {
  // A denial by origin wins over every grant, whatever the labels.
  if (auto d = t.denied_commands.find(key); d != t.denied_commands.end()) {
    for (const GrantEntry& e : d->second)
      if (origin_matches(e.origin, origin)) return std::nullopt;
  }
  auto a = t.allowed_commands.find(key);
  if (a == t.allowed_commands.end()) return std::nullopt;
  MatchedGrants out;
  for (const GrantEntry& e : a->second)
    if (entry_matches(e, window, webview, origin)) out.push_back(&e);
  if (out.empty()) return std::nullopt;
  return out;
}

// "plugin:<module>|<command>"; no "|" leaves the command empty.
std::pair<std::string, std::string> split_module_command(std::string_view cmd) {
  cmd.remove_prefix(kModulePrefix.size());
  const size_t bar = cmd.find('|');
  if (bar == std::string_view::npos) return {std::string(cmd), std::string()};
  return {std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
}

// The converted opener scope, made on the first request and kept in the
// application's state for its whole life.
struct OpenerScopeState {
  plat::Result<OpenerScope> scope;
};

const plat::Result<OpenerScope>& opener_scope(const AccessTables& t, const plat::App& app) {
  static std::mutex mu;
  std::lock_guard guard(mu);
  if (auto* s = app.try_state<OpenerScopeState>()) return s->scope;
  app.manage(OpenerScopeState{convert_opener_scope(global_scope(t, "opener"))});
  return app.try_state<OpenerScopeState>()->scope;
}

// The opener's own scope check of open_url. True: hand the call on to the
// module, which also reports a missing or ill-typed argument.
bool opener_url_passes(const AccessTables& t, const plat::App& app, const plat::IpcCall& call) {
  const plat::Json& args = call.payload.json;
  if (call.payload.raw || !args.is_object()) return true;
  auto it = args.find("url");
  if (it == args.end() || !it->is_string()) return true;
  const auto& scope = opener_scope(t, app);
  if (!scope) {
    call.reply.reject(scope.error());
    return false;
  }
  const std::string& target = it->get_ref<const std::string&>();
  if (!opener_allows(*scope, target)) {
    call.reply.reject("Not allowed to open url " + target);
    return false;
  }
  return true;
}

}  // namespace

CallOrigin call_origin(std::string_view page_url, const std::optional<std::string>& document_origin) {
  auto r = url::parse(page_url);
  // "null" is what an opaque origin serialises to: it equals no other, not even itself.
  if (r && document_origin && (r.url->origin() == "null" || *document_origin != r.url->origin()))
    return RemotePage{std::string(page_url), std::nullopt};
  if (r) {
    const url::Url& u = *r.url;
    // The program's own asset and call protocols never carry a port; with
    // one, a "*.localhost" name is any local server on that port.
    if (is_web(u) && u.host_kind == url::HostKind::Domain && !u.port) {
      std::string_view host = u.host;
      // The asset origin's host, "shell.localhost"; also the application URL,
      // the asset origin with the page's scheme when https, else http.
      if (host.size() == kAssetProtocol.size() + kLocalhostSuffix.size() && host.starts_with(kAssetProtocol) &&
          host.ends_with(kLocalhostSuffix))
        return LocalOrigin{};
      // The host of a protocol registered for the web views.
      if (host.ends_with(kLocalhostSuffix)) {
        host.remove_suffix(kLocalhostSuffix.size());
        if (host == kAssetProtocol || host == kIpcProtocol) return LocalOrigin{};
      }
    }
  }
  return RemotePage{std::string(page_url), r ? std::move(r.url) : std::nullopt};
}

std::optional<MatchedGrants> resolve_grants(const AccessTables& tables, std::string_view key,
                                            std::string_view window, std::string_view webview,
                                            const CallOrigin& origin) {
  std::lock_guard guard(tables.lock.mutex());
  return lookup(tables, key, window, webview, origin);
}

CheckOutcome check_call(const AccessTables& tables, const plat::IpcCall& call, std::string_view bridge_key) {
  if (call.invoke_key != bridge_key) return {CheckOutcome::Kind::Dropped, {}, {}};
  const CallOrigin origin = call_origin(call.url, call.origin);
  std::optional<MatchedGrants> grants;
  bool app_acl = false;
  {
    std::lock_guard guard(tables.lock.mutex());
    grants = lookup(tables, call.cmd, call.window_label, call.webview_label, origin);
    app_acl = tables.app_acl;
  }
  const bool module = call.cmd.starts_with(kModulePrefix);
  const bool local = std::holds_alternative<LocalOrigin>(origin);
  if ((local && !app_acl && !module) || call.cmd == kFetchChannelCommand || grants)
    return {CheckOutcome::Kind::Allowed, grants ? std::move(*grants) : MatchedGrants{}, {}};
  return {CheckOutcome::Kind::Refused, {}, "Command " + call.cmd + " not allowed by ACL"};
}

const ScopeLists& global_scope(const AccessTables& tables, std::string_view module) {
  static const ScopeLists empty;
  auto it = tables.global_scopes.find(module);
  return it == tables.global_scopes.end() ? empty : it->second;
}

plat::Result<OpenerScope> convert_opener_scope(const ScopeLists& scope) {
  auto convert = [](const std::vector<AclValue>& values, std::vector<Glob>& out) -> plat::Status {
    for (const AclValue& v : values) {
      const auto* map = std::get_if<AclMap>(&v.value);
      const auto it = map ? map->find("url") : AclMap::const_iterator{};
      const std::string* text = map && it != map->end() ? std::get_if<std::string>(&it->second.value) : nullptr;
      if (!text) return plat::Status::fail("invalid opener scope: expected an object with a text `url`");
      auto g = Glob::compile(*text);
      if (!g) return plat::Status::fail("invalid opener scope: " + g.error());
      out.push_back(std::move(*g));
    }
    return {};
  };
  OpenerScope s;
  if (auto st = convert(scope.allow, s.allow); !st) return plat::Error{st.error()};
  if (auto st = convert(scope.deny, s.deny); !st) return plat::Error{st.error()};
  return s;
}

bool opener_allows(const OpenerScope& scope, std::string_view url) {
  for (const Glob& g : scope.deny)
    if (g.matches(url)) return false;
  for (const Glob& g : scope.allow)
    if (g.matches(url)) return true;
  return false;
}

void permission_gate(const AccessTables& tables, const plat::App& app, plat::IpcCall&& call) {
  CheckOutcome out = check_call(tables, call, plat::invoke_key());
  switch (out.kind) {
    case CheckOutcome::Kind::Dropped:
      // Neither key is shown: the bridge's key is what genuine pages prove themselves with.
      std::fputs("TALVEN VEZA: dropped a command call whose invoke key does not match this run\n", stderr);
      return;
    case CheckOutcome::Kind::Refused:
      call.reply.reject(std::move(out.message));
      return;
    case CheckOutcome::Kind::Allowed:
      break;
  }
  call.grants = std::move(out.grants);
  // Kept aside: a handler may take the call over (asynchronous commands do).
  const plat::Reply reply = call.reply;
  if (call.cmd.starts_with(kModulePrefix)) {
    auto [module, command] = split_module_command(call.cmd);
    if (module == "opener" && command == "open_url" && !opener_url_passes(tables, app, call)) return;
    if (!app.module_command(module, command, call)) reply.reject("Command " + command + " not found");
  } else {
    std::string name = call.cmd;
    if (!app.dispatch(call)) reply.reject("Command " + name + " not found");
  }
}

}  // namespace ctx
