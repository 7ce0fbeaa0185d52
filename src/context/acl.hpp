// The access tables of the command bridge and the check that every page
// call passes before any handler runs: which windows, showing which pages,
// may call which command.
#pragma once

#include "context/glob.hpp"
#include "context/url/url.hpp"
#include "context/url_pattern.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ctx {

// ---- names ----

// Module key of the application's own permission manifest; also the
// global-scope key of application commands.
inline constexpr std::string_view kAppAclKey = "__app-acl__";
// Protocols registered for the web views; their hosts are "<name>.localhost".
inline constexpr std::string_view kAssetProtocol = "shell";
inline constexpr std::string_view kIpcProtocol = "ipc";
// The bridge's own command that fetches data sent over a channel; every page may call it.
inline constexpr std::string_view kFetchChannelCommand = "plugin:__SHELL_IPC__|fetch_channel_data";

// ---- records ----

struct AclValue;
using AclList = std::vector<AclValue>;
using AclMap = std::map<std::string, AclValue, std::less<>>;

struct AclNumber {
  std::variant<int64_t, double> value;
  bool operator==(const AclNumber&) const = default;
};

// A JSON-like scope value. The alternatives are in the order of the kinds:
// 0 null, 1 boolean, 2 number, 3 text, 4 list, 5 map.
struct AclValue {
  std::variant<std::nullptr_t, bool, AclNumber, std::string, AclList, AclMap> value;
  bool operator==(const AclValue&) const = default;
};

struct PermissionDef {
  std::string identifier;                      // unique within its manifest
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;     // bare command names
  std::vector<std::string> commands_deny;
  std::optional<std::vector<AclValue>> scope_allow;
  std::optional<std::vector<AclValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<uint64_t> version;                    // positive when present
};

struct PermissionSetDef {
  std::string identifier;                // a manifest's default set is "default"
  std::string description;
  // Member identifiers in order; "module-key:identifier" names a
  // permission or set of another manifest.
  std::vector<std::string> permissions;
};

struct ModuleManifest {
  std::optional<PermissionSetDef> default_set;
  std::map<std::string, PermissionDef, std::less<>> permissions;
  std::map<std::string, PermissionSetDef, std::less<>> permission_sets;
  std::optional<plat::Json> global_scope_schema;
};

struct LocalOrigin {
  bool operator==(const LocalOrigin&) const = default;
};
struct RemoteRule {
  UrlPattern pattern;
};
struct RemotePage {
  std::string url;                 // as the page reported it
  std::optional<url::Url> parsed;  // none: it does not parse, so no pattern accepts it
};

// The origin rule of a grant, and the origin of one call.
using EntryOrigin = std::variant<LocalOrigin, RemoteRule>;
using CallOrigin = std::variant<LocalOrigin, RemotePage>;

struct GrantEntry {
  EntryOrigin origin;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<uint64_t> scope_id;
};

struct ScopeLists {
  std::vector<AclValue> allow;
  std::vector<AclValue> deny;
};

// The lock of the tables: copies and moves of the tables get a fresh one.
class TablesLock {
 public:
  TablesLock() = default;
  TablesLock(const TablesLock&) {}
  TablesLock& operator=(const TablesLock&) { return *this; }
  std::mutex& mutex() const { return mu_; }

 private:
  mutable std::mutex mu_;
};

template <class V>
using KeyMap = std::map<std::string, V, std::less<>>;  // byte order

struct AccessTables {
  KeyMap<ModuleManifest> manifests;                 // by module key
  KeyMap<std::vector<GrantEntry>> allowed_commands; // by command key
  KeyMap<std::vector<GrantEntry>> denied_commands;
  std::map<uint64_t, ScopeLists> command_scopes;    // by scope id
  KeyMap<ScopeLists> global_scopes;                 // by module name as in command keys
  bool app_acl = false;                             // the application has its own manifest
  TablesLock lock;                                  // held for each lookup
};

// ---- the check ----

// Entries of the allowed-command map that matched a call; they point into
// the tables, which live as long as the process.
using MatchedGrants = std::vector<const GrantEntry*>;

struct CheckOutcome {
  enum class Kind { Allowed, Refused, Dropped };
  Kind kind = Kind::Refused;
  MatchedGrants grants;  // Allowed
  std::string message;   // Refused: the rejection text
};

// Local for pages of the asset origin and of the registered protocols'
// hosts, remote (with the URL) for everything else. A document whose origin
// is not its URL's (an opaque one: a sandboxed frame, or an about: document
// that took its creator's) belongs to no site: remote, and no pattern
// accepts it.
CallOrigin call_origin(std::string_view page_url, const std::optional<std::string>& document_origin = std::nullopt);

// The entries that allow this call; none when it is denied or nothing matches.
std::optional<MatchedGrants> resolve_grants(const AccessTables& tables, std::string_view key,
                                            std::string_view window, std::string_view webview,
                                            const CallOrigin& origin);

// The whole judgement of one call; `bridge_key` is this run's invoke key.
CheckOutcome check_call(const AccessTables& tables, const plat::IpcCall& call, std::string_view bridge_key);

// The global scope of a module (its name as in command keys, or
// `kAppAclKey`); two empty lists when it has none.
const ScopeLists& global_scope(const AccessTables& tables, std::string_view module);

// The opener's scope as URL globs over the whole URL text.
struct OpenerScope {
  std::vector<Glob> allow;
  std::vector<Glob> deny;
};
// Every value must be a map with a text under "url".
plat::Result<OpenerScope> convert_opener_scope(const ScopeLists& scope);
// Denied globs first; then any allowed glob must match.
bool opener_allows(const OpenerScope& scope, std::string_view url);

// The bridge's gate: check, then refuse, drop, or hand the call to the
// command dispatcher or the platform's module. No lock is held meanwhile.
void permission_gate(const AccessTables& tables, const plat::App& app, plat::IpcCall&& call);

// The system's tables: the manifests and the two capabilities resolved for
// pages of `veza_host`. Ends the process when a glob or pattern does not compile.
AccessTables build_access_tables(std::string_view veza_host);

}  // namespace ctx
