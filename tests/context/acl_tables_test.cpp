// The resolved access tables of the system: their exact shape, and what
// each capability contributes.
#include "context/acl.hpp"
#include "context/acl_tables.hpp"
#include "context/unwrap.hpp"

#include "acl_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ctx;

// Source text expected on every remote entry of the system tables.
const std::string kVezaPattern = "https://" + kVeza + "/*";

// Turns compiled globs back into their source text so they can be compared with plain string
// lists.
std::vector<std::string> sources(const std::vector<Glob>& globs) {
  std::vector<std::string> out;
  for (const auto& g : globs) out.push_back(g.source());
  return out;
}

// Kept in sorted order because the entries are expected to list their window globs sorted.
const std::vector<std::string> kAllWindows = {"ctrl", "huddle-*", "ink", "main", "popup-*"};
const std::vector<std::string> kMainHuddle = {"huddle-*", "main"};

const std::set<std::string> kFourEntryKeys = {
    "plugin:event|listen",         "plugin:event|unlisten",          "plugin:webview|create_webview_window",
    "plugin:window|center",        "plugin:window|close",            "plugin:window|current_monitor",
    "plugin:window|destroy",       "plugin:window|get_all_windows",  "plugin:window|is_visible",
    "plugin:window|outer_position", "plugin:window|outer_size",      "plugin:window|set_always_on_top",
    "plugin:window|set_focus",     "plugin:window|set_position",     "plugin:window|set_size",
    "plugin:window|set_title",     "plugin:window|show",             "plugin:window|unminimize"};

// Kept in sorted order: the manifest test builds expected permission ids from this list and
// compares them in order.
const std::vector<std::string> kAppCommands = {
    "talven_app_info",       "talven_close_window",   "talven_ink_overlay",    "talven_notify",
    "talven_open_downloads", "talven_open_huddle",    "talven_remote_control", "talven_remote_input",
    "talven_set_badge",      "talven_timer_state",    "talven_update"};

TEST(AccessTables, HaveTheGrantedKeysAndEntryCounts) {
  const auto& allowed = tables().allowed_commands;
  // The two counts add up: 122 keys with two entries and 18 with four give 122*2 + 18*4 = 316
  // entries.
  EXPECT_EQ(allowed.size(), 140u);
  size_t entries = 0, two = 0, four = 0;
  std::set<std::string> four_keys;
  for (const auto& [key, list] : allowed) {
    entries += list.size();
    if (list.size() == 2) ++two;
    if (list.size() == 4) {
      ++four;
      four_keys.insert(key);
    }
    EXPECT_TRUE(list.size() == 2 || list.size() == 4) << key << " has " << list.size();
  }
  EXPECT_EQ(entries, 316u);
  EXPECT_EQ(two, 122u);
  EXPECT_EQ(four, 18u);
  EXPECT_EQ(four_keys, kFourEntryKeys);
  EXPECT_TRUE(tables().denied_commands.empty());
  EXPECT_TRUE(tables().command_scopes.empty());
  EXPECT_TRUE(tables().app_acl);
}

TEST(AccessTables, GrantModuleCommandsByModule) {
  const std::map<std::string, size_t> expected = {
      {"app", 8},   {"autostart", 3},    {"event", 4},     {"image", 5},     {"menu", 22},
      {"notification", 17}, {"opener", 2}, {"path", 8},    {"resources", 1}, {"tray", 12},
      {"webview", 5}, {"window-state", 3}, {"window", 39}};
  std::map<std::string, size_t> got;
  size_t app_keys = 0;
  for (const auto& [key, list] : tables().allowed_commands) {
    if (!key.starts_with("plugin:")) {
      ++app_keys;
      continue;
    }
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // The module name lies between "plugin:", which is 7 characters, and the bar. For
    // "plugin:window|set_focus", bar is 13 and substr(7, 6) gives "window". The expected counts
    // total 129, plus 11 app keys, giving 140.
    ++got[key.substr(7, bar - 7)];
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(app_keys, 11u);
  for (const char* key : {"plugin:window|request_user_attention", "plugin:app|version", "plugin:opener|open_url",
                          "plugin:opener|reveal_item_in_dir", "plugin:window-state|save_window_state",
                          "plugin:webview|get_all_webviews", "plugin:window|title"})
    EXPECT_TRUE(tables().allowed_commands.contains(key)) << key;
  // Keys drop the "core:" prefix that the manifests use, so "plugin:core:window|set_focus" must
  // not be a key.
  for (const char* key : {"plugin:window|hide", "plugin:window|maximize", "plugin:window|minimize",
                          "plugin:window|set_fullscreen", "plugin:window|create", "plugin:app|exit",
                          "plugin:app|app_hide", "plugin:opener|open_path", "plugin:webview|print",
                          "plugin:webview|webview_close", "plugin:global-shortcut|register",
                          "plugin:global-shortcut|unregister_all", "plugin:core:window|set_focus"})
    EXPECT_FALSE(tables().allowed_commands.contains(key)) << key;
}

// Entries 1 and 2 on every key, entries 3 and 4 on the main/huddle keys.
TEST(AccessTables, EntriesAreLocalThenRemoteWithSortedWindows) {
  // The loop index is zero-based. Even positions are local and odd ones remote; positions 0 and 1
  // name all windows, and 2 and 3 only main and huddle windows.
  for (const auto& [key, list] : tables().allowed_commands) {
    for (size_t i = 0; i < list.size(); ++i) {
      const GrantEntry& e = list[i];
      SCOPED_TRACE(key + " entry " + std::to_string(i + 1));
      EXPECT_EQ(sources(e.windows), i < 2 ? kAllWindows : kMainHuddle);
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope_id.has_value());
      if (i % 2 == 0) {
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(e.origin));
      } else {
        ASSERT_TRUE(std::holds_alternative<RemoteRule>(e.origin));
        const UrlPattern& p = std::get<RemoteRule>(e.origin).pattern;
        EXPECT_EQ(p.source(), kVezaPattern);
        EXPECT_EQ(p.component(UrlPattern::Protocol), "https");
        EXPECT_EQ(p.component(UrlPattern::Hostname), kVeza);
        // An empty port component matches only the default port, which is why VEZA on :8443 is
        // refused in the check tests.
        EXPECT_EQ(p.component(UrlPattern::Port), "");
        EXPECT_EQ(p.component(UrlPattern::Pathname), "/*");
        EXPECT_EQ(p.component(UrlPattern::Search), "*");
        EXPECT_EQ(p.component(UrlPattern::Hash), "*");
        // A wildcard username is why user information before the VEZA host is still accepted.
        EXPECT_EQ(p.component(UrlPattern::Username), "*");
      }
    }
  }
  for (const auto& c : kAppCommands) {
    ASSERT_TRUE(tables().allowed_commands.contains(c)) << c;
    EXPECT_EQ(tables().allowed_commands.at(c).size(), 2u) << c;
  }
}

TEST(AccessTables, OpenerGlobalScopeIsTheOnlyOne) {
  const auto& g = tables().global_scopes;
  ASSERT_EQ(g.size(), 1u);
  ASSERT_TRUE(g.contains("opener"));
  std::vector<std::string> urls;
  for (const AclValue& v : g.at("opener").allow) {
    const auto* m = std::get_if<AclMap>(&v.value);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 1u);
    urls.push_back(std::get<std::string>(m->at("url").value));
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(g.at("opener").deny.empty());
  // Asking for a module with no global scope yields empty lists rather than a failure.
  EXPECT_TRUE(global_scope(tables(), "window").allow.empty());
  EXPECT_TRUE(global_scope(tables(), kAppAclKey).allow.empty());
}

TEST(AccessTables, AppManifestHasTwentyTwoPermissionsInOrder) {
  const auto& m = tables().manifests;
  const std::vector<std::string> keys = {"__app-acl__", "autostart", "core", "core:app", "core:event", "core:image",
                                         "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                                         "core:window", "global-shortcut", "notification", "opener",
                                         "window-state"};
  std::vector<std::string> got;
  // Manifests are iterated in key order, so "__app-acl__" comes first ('_' sorts before lower-case
  // letters) and "core" precedes "core:app".
  for (const auto& [k, v] : m) got.push_back(k);
  EXPECT_EQ(got, keys);

  const ModuleManifest& app = m.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.permission_sets.empty());
  EXPECT_FALSE(app.global_scope_schema.has_value());
  std::vector<std::string> ids, expected;
  for (const auto& c : kAppCommands) {
    // Example: "talven_remote_input" becomes "allow-talven-remote-input". The deny ids follow by
    // dropping the six-character "allow-" prefix, giving 11 allow and 11 deny permissions.
    std::string dashed = c;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    expected.push_back("allow-" + dashed);
  }
  for (size_t i = 0; i < kAppCommands.size(); ++i) expected.push_back("deny-" + expected[i].substr(6));
  for (const auto& [id, p] : app.permissions) {
    ids.push_back(id);
    EXPECT_EQ(p.identifier, id);
    // Every optional field of an app permission stays unset.
    EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << id;
    const bool allow = id.starts_with("allow-");
    EXPECT_EQ((allow ? p.commands_allow : p.commands_deny).size(), 1u) << id;
    EXPECT_TRUE((allow ? p.commands_deny : p.commands_allow).empty()) << id;
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(app.permissions.at("allow-talven-remote-input").commands_allow,
            std::vector<std::string>{"talven_remote_input"});
}

// Every module manifest holds an allow and a deny permission per command and a default set.
TEST(AccessTables, ModuleManifestsPairAllowAndDeny) {
  // Allow counts are fixed only for these manifests; the others are checked just for pairing and a
  // default set.
  const std::map<std::string, size_t> commands = {
      {"core:app", 16}, {"core:webview", 18}, {"core:window", 79}, {"global-shortcut", 5}, {"opener", 3}};
  for (const auto& [key, m] : tables().manifests) {
    if (key == "__app-acl__") continue;
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    size_t allows = 0;
    for (const auto& [id, p] : m.permissions) {
      // "allow-default-urls" is left out of both the single-command check and the count.
      if (id == "allow-default-urls") continue;
      if (id.starts_with("allow-")) {
        ++allows;
        ASSERT_EQ(p.commands_allow.size(), 1u) << id;
        EXPECT_TRUE(m.permissions.contains("deny-" + id.substr(6))) << id;
      }
    }
    if (auto it = commands.find(key); it != commands.end()) {
      EXPECT_EQ(allows, it->second);
    }
  }
  // "core" holds no permissions of its own, only a default set that begins with
  // "core:path:default".
  EXPECT_TRUE(tables().manifests.at("core").permissions.empty());
  EXPECT_EQ(tables().manifests.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_TRUE(tables().manifests.at("global-shortcut").default_set->permissions.empty());
}

// The second capability adds entries, but no call that the first refuses.
TEST(AccessTables, MainHuddleWindowsAllowsNothingBeyondAppWindows) {
  auto caps = system_capabilities(VEZA_HOST);
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].identifier, "app-windows");
  EXPECT_EQ(caps[1].identifier, "main-huddle-windows");
  // Resolving with the first capability alone gives the baseline; unwrap ends the process if that
  // resolution fails.
  const AccessTables first_only = unwrap(resolve_access_tables(module_manifests(), {caps[0]}));
  EXPECT_EQ(first_only.allowed_commands.size(), 140u);

  // "settings" and "Main" stand for refused windows, and :8443 and other.example for refused
  // pages. They make sure the comparison also covers calls that neither table set allows.
  const std::vector<std::string> windows = {"main", "huddle-1", "popup-x", "ink", "ctrl", "settings", "Main"};
  const std::vector<std::string> pages = {"https://shell.localhost/", "https://" + kVeza + "/app",
                                          "https://" + kVeza + ":8443/app", "https://other.example/"};
  size_t more_entries = 0;
  for (const auto& [key, list] : tables().allowed_commands) {
    for (const auto& w : windows) {
      for (const auto& page : pages) {
        const CallOrigin origin = call_origin(page);
        auto both = resolve_grants(tables(), key, w, w, origin);
        auto first = resolve_grants(first_only, key, w, w, origin);
        // A call allowed with both capabilities but refused with the first alone would mean the
        // second capability widens access.
        EXPECT_FALSE(both && !first) << key << " from " << w << " on " << page;
        if (both && first && both->size() > first->size()) ++more_entries;
      }
    }
  }
  // The second capability must still add entries to at least one allowed call.
  EXPECT_GT(more_entries, 0u);
}

TEST(AccessTables, ResolutionFailsOnBrokenInput) {
  auto caps = system_capabilities(VEZA_HOST);
  // Each capability copies caps[1] and adds one defect: a glob that does not compile, a URL with a
  // ":id" segment, an unknown permission, or a manifest that does not exist.
  Capability bad_glob = caps[1];
  bad_glob.windows.push_back("popup-[");
  Capability bad_url = caps[1];
  bad_url.remote_urls = {"https://" + kVeza + "/:id"};
  Capability unknown = caps[1];
  unknown.permissions.emplace_back("core:window", "allow-teleport");
  Capability no_manifest = caps[1];
  no_manifest.permissions.emplace_back("core:teleport", "default");
  for (const auto* c : {&bad_glob, &bad_url, &unknown, &no_manifest}) {
    auto r = resolve_access_tables(module_manifests(), {*c});
    // The result is checked without unwrap, so a failure here is reported as an error result
    // instead of ending the process.
    EXPECT_FALSE(r);
  }
}

TEST(AccessTablesDeathTest, FailedResultEndsTheProcessWithOneReport) {
  // The report names the unwrap site as file:line:column, followed by the error text. The regex
  // escapes the parentheses of "unwrap()".
  EXPECT_DEATH(unwrap(plat::Result<int>(plat::Error{"invalid URL pattern \"x\": boom"})),
               "stopped at .*acl_tables_test.cpp:[0-9]+:[0-9]+: called `Result::unwrap\\(\\)` on an `Err` "
              "value: invalid URL pattern \"x\": boom");
}

}  // namespace
