// The permission check of page calls against the system's tables and
// against small tables of the test's own.
#include "context/acl.hpp"
#include "context/acl_tables.hpp"
#include "context/unwrap.hpp"

#include "acl_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ctx;
using Kind = CheckOutcome::Kind;

// Expected bridge key handed to check_call as its third argument. call() uses it by default, so
// every call passes the key check unless a test supplies another key.
constexpr const char* kKey = "the-bridge-key";

// Builds a call whose web-view label equals its window label. Refusal cases therefore turn on the
// window, page and command alone.
plat::IpcCall call(std::string window, std::string url, std::string cmd, std::string key = kKey) {
  plat::IpcCall c;
  c.invoke_key = std::move(key);
  // The copy into webview_label has to come before window is moved into window_label on the next
  // line. Swapping the two would leave the web-view label empty.
  c.webview_label = window;
  c.window_label = std::move(window);
  c.url = std::move(url);
  c.cmd = std::move(cmd);
  return c;
}

// Upper-cases the host's letters / percent-encodes its first letter.
std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative char values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Precondition: host must not be empty, since host[0] is read unchecked. Example: "abc" gives
// "%61bc".
std::string pct_first(const std::string& host) {
  char buf[4];
  // "%%%02X" writes a literal '%' and two upper-case hex digits. Those three characters plus the
  // terminator fill buf exactly.
  std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(host[0]));
  return buf + host.substr(1);
}

// One row of the main table. For an allowed call, entries lists the indices into
// tables().allowed_commands.at(cmd) that out.grants must point to, in order. It stays empty for
// refusals and for an allowed call that matches no list entry.
struct Case {
  std::string what;
  std::string window;
  std::string url;
  std::string cmd;
  Kind kind;
  std::vector<size_t> entries;  // Allowed: positions of the matched entries in the key's list
};

// One-letter shorthands that keep the table rows short.
const Kind A = Kind::Allowed;
const Kind R = Kind::Refused;

// The indices follow the entry layout checked in acl_tables_test. Index 0 is the local entry for
// every window and index 1 the remote entry; for the four-entry keys, 2 and 3 repeat that pair for
// main and huddle windows only. So set_focus from main on the VEZA page expects {1, 3}, from a
// huddle on a local page {0, 2}, and from a pop-up only {1}.
std::vector<Case> cases() {
  // Scheme and host with no path, so rows can append a port, a path or a suffix directly.
  const std::string v = "https://" + kVeza;
  return {
      // the five kinds of window, VEZA pages and local pages
      {"notify from main on VEZA", "main", kPage, "talven_notify", A, {1}},
      {"remote input from a huddle", "huddle-8f3a", kPage, "talven_remote_input", A, {1}},
      {"update from ink", "ink", v + "/huddle-ink.html", "talven_update", A, {1}},
      {"close from a pop-up", "popup-42", v + "/x", "talven_close_window", A, {1}},
      {"badge from ctrl", "ctrl", v + "/huddle-control-banner.html", "talven_set_badge", A, {1}},
      {"bare huddle- label", "huddle-", kPage, "talven_notify", A, {1}},
      {"pop-up label with a slash", "popup-a/b", kPage, "talven_notify", A, {1}},
      {"https local page", "main", "https://shell.localhost/", "talven_app_info", A, {0}},
      {"http local page", "main", "http://shell.localhost/index.html", "talven_app_info", A, {0}},
      {"upper-case local host", "main", "http://SHELL.localhost/", "talven_app_info", A, {0}},
      {"call protocol host", "ink", "http://ipc.localhost/", "talven_app_info", A, {0}},
      {"local page on the default port", "main", "http://shell.localhost:80/", "talven_app_info", A, {0}},
      {"VEZA page with query and fragment", "main", kPage + "?tab=chat&x=1#msg-3", "talven_notify", A, {1}},
      {"VEZA page on :443", "main", v + ":443/app", "talven_notify", A, {1}},
      {"user information before VEZA", "main", "https://user:pw@" + kVeza + "/app", "talven_notify", A, {1}},
      {"upper-case VEZA host", "main", "https://" + upper(kVeza) + "/app", "talven_notify", A, {1}},
      {"percent-encoded VEZA host", "main", "https://" + pct_first(kVeza) + "/app", "talven_notify", A, {1}},
      // foreign windows
      {"settings window", "settings", kPage, "talven_notify", R, {}},
      {"Main with a capital", "Main", kPage, "talven_notify", R, {}},
      {"huddle without dash", "huddle", kPage, "talven_notify", R, {}},
      {"empty window label", "", kPage, "talven_notify", R, {}},
      {"settings window, local page", "settings", "https://shell.localhost/", "talven_notify", R, {}},
      // foreign pages
      {"VEZA on 8443", "main", v + ":8443/app", "talven_notify", R, {}},
      {"VEZA over http", "main", "http://" + kVeza + "/app", "talven_notify", R, {}},
      {"other host", "main", "https://example.org/app", "talven_notify", R, {}},
      {"longer host ending in VEZA", "main", "https://evil" + kVeza + "/", "talven_notify", R, {}},
      {"subdomain of VEZA", "main", "https://a." + kVeza + "/", "talven_notify", R, {}},
      {"host starting with VEZA", "main", "https://" + kVeza + ".evil.com/", "talven_notify", R, {}},
      {"VEZA as user information", "main", "https://" + kVeza + "@evil.com/", "talven_notify", R, {}},
      {"VEZA with a trailing dot", "main", "https://" + kVeza + "./app", "talven_notify", R, {}},
      {"wss on VEZA", "main", "wss://" + kVeza + "/", "talven_notify", R, {}},
      {"localhost look-alike", "main", "https://shell.localhost.evil.com/", "talven_notify", R, {}},
      {"other localhost name", "main", "http://evil.localhost/", "talven_notify", R, {}},
      // a port means some other local server reached under the protocol's name
      {"asset host on a port", "main", "http://shell.localhost:8080/", "talven_app_info", R, {}},
      {"call protocol host on a port", "ink", "https://ipc.localhost:1430/", "talven_notify", R, {}},
      {"module command, asset host on a port", "main", "http://shell.localhost:8080/", "plugin:window|set_focus", R,
       {}},
      {"dotless protocol name", "main", "http://shell/", "talven_notify", R, {}},
      {"asset host over another scheme", "main", "ftp://shell.localhost/", "talven_notify", R, {}},
      {"unparsable page URL", "main", "not a url", "talven_notify", R, {}},
      {"empty page URL", "main", "", "talven_notify", R, {}},
      // command names
      {"upper-case name", "main", kPage, "TALVEN_NOTIFY", R, {}},
      {"one capital", "main", kPage, "Talven_notify", R, {}},
      {"plugin prefix on an app command", "main", kPage, "plugin:talven_notify", R, {}},
      {"app command as a module", "main", kPage, "plugin:__app-acl__|talven_notify", R, {}},
      {"unknown app command, local page", "main", "https://shell.localhost/", "talven_quit", R, {}},
      {"empty name", "main", kPage, "", R, {}},
      {"trailing space", "main", kPage, "talven_notify ", R, {}},
      // module commands
      {"set_focus from main", "main", kPage, "plugin:window|set_focus", A, {1, 3}},
      {"set_focus from a huddle, local", "huddle-1", "https://shell.localhost/", "plugin:window|set_focus", A, {0, 2}},
      {"set_focus from a pop-up", "popup-x", kPage, "plugin:window|set_focus", A, {1}},
      {"attention from main", "main", kPage, "plugin:window|request_user_attention", A, {1}},
      {"new web-view window from ink, VEZA", "ink", kPage, "plugin:webview|create_webview_window", A, {1}},
      {"new web-view window from ink, local", "ink", "https://shell.localhost/", "plugin:webview|create_webview_window", A, {0}},
      {"notification from ctrl", "ctrl", kPage, "plugin:notification|notify", A, {1}},
      {"open a URL from main", "main", kPage, "plugin:opener|open_url", A, {1}},
      {"hide", "main", kPage, "plugin:window|hide", R, {}},
      {"maximize", "main", kPage, "plugin:window|maximize", R, {}},
      {"app exit", "main", kPage, "plugin:app|exit", R, {}},
      {"hot key register", "main", kPage, "plugin:global-shortcut|register", R, {}},
      {"open a path", "main", "https://shell.localhost/", "plugin:opener|open_path", R, {}},
      {"upper-case module", "main", kPage, "plugin:Window|set_focus", R, {}},
      {"core: in the key", "main", kPage, "plugin:core:window|set_focus", R, {}},
      {"module command, foreign window", "settings", kPage, "plugin:window|set_focus", R, {}},
      {"module command, other host", "main", "https://example.org/", "plugin:window|set_focus", R, {}},
      // the bridge's own channel fetch: every page
      {"channel fetch, foreign window and host", "settings", "https://example.org/", std::string(kFetchChannelCommand), A, {}},
  };
}

// Pointers are compared, not values. Because tables() is a function-local static, its entries keep
// their addresses across calls, and out.grants must reference those same objects.
TEST(CheckCall, JudgesWindowOriginAndCommand) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const CheckOutcome out = check_call(tables(), call(c.window, c.url, c.cmd), kKey);
    // ASSERT_EQ returns from the whole test function. The first wrong kind therefore ends the
    // loop, and later cases go unchecked in that run.
    ASSERT_EQ(out.kind, c.kind);
    if (c.kind == Kind::Refused) {
      // The command text is echoed verbatim, so "talven_notify " keeps its trailing space and an
      // empty command yields "Command  not allowed by ACL".
      EXPECT_EQ(out.message, "Command " + c.cmd + " not allowed by ACL");
      EXPECT_TRUE(out.grants.empty());
      continue;
    }
    EXPECT_TRUE(out.message.empty());
    std::vector<const GrantEntry*> expected;
    // The table is only consulted when entries are expected. at() throws std::out_of_range for an
    // absent key, such as a command that passes without any list entry.
    if (!c.entries.empty()) {
      const auto& list = tables().allowed_commands.at(c.cmd);
      // at() on an index also throws, so a wrong expected index becomes a test error rather than
      // undefined behaviour.
      for (size_t i : c.entries) expected.push_back(&list.at(i));
    }
    EXPECT_EQ(out.grants, expected);
  }
}

// Every one of the eleven commands: allowed from each kind of window, refused elsewhere.
TEST(CheckCall, ElevenCommandsFromEveryWindowOnly) {
  // Skipping the "plugin:" keys leaves the app commands; acl_tables_test counts eleven of them.
  for (const auto& [key, list] : tables().allowed_commands) {
    if (key.starts_with("plugin:")) continue;
    // "huddle-x" and "popup-1" stand for any label matched by the huddle-* and popup-* globs.
    for (const char* w : {"main", "huddle-x", "popup-1", "ink", "ctrl"}) {
      EXPECT_EQ(check_call(tables(), call(w, kPage, key), kKey).kind, Kind::Allowed) << key << " " << w;
      EXPECT_EQ(check_call(tables(), call(w, "https://shell.localhost/", key), kKey).kind, Kind::Allowed);
      // A host outside both local and VEZA is refused even from an allowed window.
      EXPECT_EQ(check_call(tables(), call(w, "https://example.org/", key), kKey).kind, Kind::Refused);
    }
    EXPECT_EQ(check_call(tables(), call("settings", kPage, key), kKey).kind, Kind::Refused) << key;
  }
}

// The key must match exactly: a different key, the empty key and the right key plus a space are
// all Dropped. Dropped differs from Refused in that it carries no message.
TEST(CheckCall, ForeignInvokeKeyIsDropped) {
  for (const char* key : {"another-key", "", "the-bridge-key "}) {
    const CheckOutcome out = check_call(tables(), call("main", kPage, "talven_notify", key), kKey);
    EXPECT_EQ(out.kind, Kind::Dropped) << key;
    EXPECT_TRUE(out.message.empty());
  }
}

// In these expectations the host is compared case-insensitively. A port counts as local only when
// it is the scheme's default: 80 for http, 443 for https. So https on :80 and any other port are
// remote.
TEST(CallOrigin, LocalOnlyForTheRegisteredHosts) {
  struct {
    const char* url;
    bool local;
  } cases[] = {
      {"https://shell.localhost/", true},      {"http://shell.localhost/a?b#c", true},
      {"http://ipc.localhost/", true},         {"https://Shell.LocalHost/", true},
      {"http://shell.localhost:8080/", false}, {"ftp://shell.localhost/", false},
      {"http://shell.localhost:80/", true},    {"https://shell.localhost:443/", true},
      {"https://shell.localhost:80/", false},  {"http://ipc.localhost:1/", false},
      {"https://SHELL.localhost:8443/", false},
      {"http://x.shell.localhost/", false},    {"http://localhost/", false},
      {"http://shell/", false},                {"http://127.0.0.1/", false},
      {"https://veza.example.com/", false},    {"garbage", false},
  };
  for (const auto& c : cases) {
    const CallOrigin o = call_origin(c.url);
    EXPECT_EQ(std::holds_alternative<LocalOrigin>(o), c.local) << c.url;
    // A remote result keeps the caller's URL text unchanged, with no normalisation.
    if (const auto* r = std::get_if<RemotePage>(&o)) {
      EXPECT_EQ(r->url, c.url);
    }
  }
  // Text that does not parse still becomes a RemotePage, just with no parsed form. std::get would
  // throw std::bad_variant_access if it were local.
  EXPECT_FALSE(std::get<RemotePage>(call_origin("garbage")).parsed.has_value());
}

// A call is judged by its document's origin as the web view gives it beside
// the URL: only the URL's own origin lets the URL count; any other (the
// browser's "://" of a sandboxed frame, the creator's origin that an
// about:blank document takes, a URL or an origin with no site) matches no
// grant and is not local.
TEST(CheckCall, ADocumentOriginOtherThanItsUrlsMatchesNoGrant) {
  // Origins carry scheme and host only, with no path and no trailing slash; so veza + ":443",
  // which adds the default port, does not count as the page's own origin.
  const std::string veza = "https://" + kVeza;
  struct Case {
    std::string url;
    // nullopt means the web view gave no origin, and then the URL alone decides. "null", "://" and
    // the empty string are all actual values and are refused.
    std::optional<std::string> origin;
    Kind kind;
  } cases[] = {
      {kPage, std::nullopt, Kind::Allowed},
      {kPage, veza, Kind::Allowed},
      {"https://shell.localhost/index.html", "https://shell.localhost", Kind::Allowed},
      {kPage, "://", Kind::Refused},
      {kPage, "null", Kind::Refused},
      {kPage, "", Kind::Refused},
      {kPage, veza + ":443", Kind::Refused},
      {kPage, "https://example.org", Kind::Refused},
      {"https://shell.localhost/index.html", "://", Kind::Refused},
      {"about:blank", veza, Kind::Refused},
      {"about:blank", "null", Kind::Refused},
      {"https://example.org/", veza, Kind::Refused},
  };
  for (const Case& c : cases) {
    // talven_app_info is granted to main on both local and VEZA pages, so the origin is the only
    // thing that varies the result across rows.
    plat::IpcCall in = call("main", c.url, "talven_app_info");
    in.origin = c.origin;
    EXPECT_EQ(check_call(tables(), in, kKey).kind, c.kind) << c.url << " " << c.origin.value_or("(none)");
  }
}

// ---- small tables of the test's own ----

GrantEntry entry(EntryOrigin origin, std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  // Starts with empty window and web-view glob lists and no scope id; the loops below fill the
  // lists.
  GrantEntry e{std::move(origin), {}, {}, std::nullopt};
  // unwrap ends the process when a pattern fails to compile, as the death test in acl_tables_test
  // shows. A bad glob here therefore aborts the whole test binary instead of failing one test.
  for (auto& w : windows) e.windows.push_back(unwrap(Glob::compile(w)));
  for (auto& w : webviews) e.webviews.push_back(unwrap(Glob::compile(w)));
  return e;
}
// Same pattern text as the remote entries of the system tables: https, the VEZA host, any path.
EntryOrigin veza() { return RemoteRule{unwrap(UrlPattern::compile("https://" + kVeza + "/*"))}; }

// gtest builds a fresh fixture for each TEST_F, so edits to t in one test never reach another. In
// SetUp, "cmd" gets a local grant for main and a remote grant for main and popup-*.
// "plugin:mod|go" is granted only through a web-view glob, and "plugin:mod|stop" only through a
// window glob.
class OwnTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // With app_acl on, an app command missing from the table is refused even on local pages. The
    // last test turns it off to show the difference.
    t.app_acl = true;
    t.allowed_commands["cmd"].push_back(entry(LocalOrigin{}, {"main"}));
    t.allowed_commands["cmd"].push_back(entry(veza(), {"main", "popup-*"}));
    t.allowed_commands["plugin:mod|go"].push_back(entry(veza(), {}, {"view-*"}));
    t.allowed_commands["plugin:mod|stop"].push_back(entry(veza(), {"main"}));
  }
  CheckOutcome check(const std::string& window, const std::string& url, const std::string& cmd,
                     const std::string& webview = "") {
    plat::IpcCall c = call(window, url, cmd);
    // An empty argument means "same as the window", mirroring call(), so these tests cannot pass
    // an empty web-view label.
    c.webview_label = webview.empty() ? window : webview;
    return check_call(t, c, kKey);
  }
  AccessTables t;
};

// A denial with a matching origin wins, whatever its windows.
TEST_F(OwnTables, DeniedEntryRefusesByOrigin) {
  // The baseline grant is checked first, so the refusal that follows can only come from the added
  // denial.
  ASSERT_EQ(check("main", kPage, "cmd").kind, Kind::Allowed);
  // The denial's only window glob is "somewhere-else", which matches neither main nor popup-1.
  // Both are refused all the same, so a denial is matched on origin, not on windows.
  t.denied_commands["cmd"].push_back(entry(veza(), {"somewhere-else"}));
  EXPECT_EQ(check("main", kPage, "cmd").kind, Kind::Refused);
  EXPECT_EQ(check("main", kPage, "cmd").message, "Command cmd not allowed by ACL");
  EXPECT_EQ(check("popup-1", kPage, "cmd").kind, Kind::Refused);
  // The denial covers remote pages only; local ones still pass.
  EXPECT_EQ(check("main", "https://shell.localhost/", "cmd").kind, Kind::Allowed);
  // No grant exists for example.org, so this refusal is independent of the denial.
  EXPECT_EQ(check("main", "https://example.org/", "cmd").kind, Kind::Refused);
  // A local denial leaves the remote grant alone.
  t.denied_commands.clear();
  // This local denial has no window globs at all and still refuses the local page.
  t.denied_commands["cmd"].push_back(entry(LocalOrigin{}, {}));
  EXPECT_EQ(check("main", "https://shell.localhost/", "cmd").kind, Kind::Refused);
  EXPECT_EQ(check("main", kPage, "cmd").kind, Kind::Allowed);
  // resolve_grants takes the same label twice, as check() does by default. Its result is falsy for
  // a denied call, not an empty grant list.
  EXPECT_FALSE(resolve_grants(t, "cmd", "main", "main", call_origin("https://shell.localhost/")));
}

TEST_F(OwnTables, WebViewGlobsOrWindowGlobs) {
  // Window "anything" is allowed through web-view "view-1". A match on either glob list is enough,
  // as the stop case below shows from the other side.
  EXPECT_EQ(check("anything", kPage, "plugin:mod|go", "view-1").kind, Kind::Allowed);
  EXPECT_EQ(check("main", kPage, "plugin:mod|go", "main").kind, Kind::Refused);
  EXPECT_EQ(check("main", kPage, "plugin:mod|stop", "view-1").kind, Kind::Allowed);
}

TEST_F(OwnTables, ApplicationPermissionsFlagGuardsLocalAppCommands) {
  // "unlisted" is in no table, and "settings" matches no grant window.
  EXPECT_EQ(check("settings", "https://shell.localhost/", "unlisted").kind, Kind::Refused);
  t.app_acl = false;
  const CheckOutcome local = check("settings", "https://shell.localhost/", "unlisted");
  // With app_acl off, an unlisted app command on a local page passes without consulting any window
  // and carries no grants.
  EXPECT_EQ(local.kind, Kind::Allowed);
  EXPECT_TRUE(local.grants.empty());
  // Never for module commands, never for remote pages.
  EXPECT_EQ(check("settings", "https://shell.localhost/", "plugin:mod|other").kind, Kind::Refused);
  EXPECT_EQ(check("settings", kPage, "unlisted").kind, Kind::Refused);
}

// ---- the opener's URL scope ----

TEST(OpenerScope, SystemScopeOpensWebMailAndPhoneLinksOnly) {
  // Converts the system's opener global scope; the result exposes error() when conversion fails.
  auto scope = convert_opener_scope(global_scope(tables(), "opener"));
  // Dereferencing scope below is only valid after this check passes.
  ASSERT_TRUE(scope) << scope.error();
  struct {
    const char* url;
    bool open;
  } cases[] = {
      {"mailto:someone@example.com", true}, {"tel:+4930123456", true},
      {"http://example.org/a", true},        {"https://example.org/a?b#c", true},
      {"https://", true},                    {"mailto:", true},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"veza-custom:open", false},           {"javascript:alert(1)", false},
      {"HTTPS://example.org/", false},       {" https://example.org/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener_allows(*scope, c.url), c.open) << c.url;
  }
}

TEST(OpenerScope, DeniedGlobsWinAndBadValuesFail) {
  ScopeLists lists;
  // Wraps a URL in the {"url": text} map shape that convert_opener_scope reads.
  auto url_value = [](const char* u) { return AclValue{AclMap{{"url", AclValue{std::string(u)}}}}; };
  lists.allow = {url_value("https://*")};
  lists.deny = {url_value("https://bad.example/*")};
  auto scope = convert_opener_scope(lists);
  ASSERT_TRUE(scope);
  EXPECT_TRUE(opener_allows(*scope, "https://good.example/x"));
  EXPECT_FALSE(opener_allows(*scope, "https://bad.example/x"));

  // Each value breaks one rule: not a map, no "url" key, a non-text "url", or a glob that fails to
  // compile.
  const std::vector<AclValue> bad = {
      AclValue{std::string("https://*")},                      // not a map
      AclValue{AclMap{{"path", AclValue{std::string("x")}}}},  // no "url"
      AclValue{AclMap{{"url", AclValue{true}}}},               // not a text
      url_value("https://[x"),                                 // glob that does not compile
  };
  for (const auto& v : bad) {
    // A fresh ScopeLists per value ensures each failure comes from that one bad deny entry. It
    // also shows deny entries are validated, not only allow ones.
    ScopeLists l;
    l.deny = {v};
    EXPECT_FALSE(convert_opener_scope(l));
  }
}

}  // namespace
