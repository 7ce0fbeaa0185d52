/*
 * Builds the system's access tables from fixed data: a permission manifest for the application's
 * own commands and one per module, plus two capabilities for the program's windows.
 * resolve_access_tables expands each capability's permission names through the manifests,
 * following sets into other manifests. It then files every command permission under its command
 * key, with one grant entry per covered origin, and pours scope-only permissions into the module's
 * global scope. build_access_tables runs module_manifests, system_capabilities and the resolution
 * in turn and passes the result through unwrap.
 */
#include "context/acl_tables.hpp"

#include "context/unwrap.hpp"

#include <algorithm>
#include <span>

namespace ctx {

namespace {

using Names = std::span<const std::string_view>;

// "allow-" / "deny-" and the command with every "_" written "-".
std::string permission_id(std::string_view kind, std::string_view command) {
  std::string id(kind);
  id += '-';
  // For instance ("allow", "set_always_on_top") gives "allow-set-always-on-top"; other characters
  // are copied as they are.
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// An allow and a deny permission for each command; the default set holds
// the allow permissions of `defaults`, in that order.
ModuleManifest commands_manifest(Names commands, Names defaults) {
  ModuleManifest m;
  for (auto c : commands) {
    // Each command gets its own pair: the allow permission names it only in commands_allow, and
    // the deny permission only in commands_deny. Neither carries scope values, platforms or a
    // version.
    PermissionDef allow{permission_id("allow", c), {}, {std::string(c)}, {}, {}, {}, {}, {}};
    PermissionDef deny{permission_id("deny", c), {}, {}, {std::string(c)}, {}, {}, {}, {}};
    // emplace keeps the first permission of an identifier, so a command listed twice yields one
    // pair.
    m.permissions.emplace(allow.identifier, allow);
    m.permissions.emplace(deny.identifier, deny);
  }
  PermissionSetDef set{"default", "", {}};
  // Only identifiers are recorded here. A default that is not also in `commands` has no permission
  // behind it, and it fails as unknown only when a capability expands the set.
  for (auto c : defaults) set.permissions.push_back(permission_id("allow", c));
  m.default_set = std::move(set);
  return m;
}

// A one-key map {"url": glob}, the only shape convert_opener_scope accepts.
AclValue url_scope(std::string_view glob) { return AclValue{AclMap{{"url", AclValue{std::string(glob)}}}}; }

// The application's own commands.
constexpr std::string_view kAppCommands[] = {
    "talven_app_info",       "talven_close_window",   "talven_ink_overlay", "talven_notify",
    "talven_open_downloads", "talven_open_huddle",    "talven_remote_control", "talven_remote_input",
    "talven_set_badge",      "talven_timer_state",    "talven_update"};

constexpr std::string_view kAppModule[] = {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
                              "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                              "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                              "shell_version", "supports_multiple_windows", "version"};
// A subset of the module's commands: "core:app:default" grants only these eight allow permissions.
constexpr std::string_view kAppDefault[] = {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                               "shell_version", "supports_multiple_windows", "version"};

constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                         "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                         "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view kPath[] = {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                         "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};

constexpr std::string_view kWebview[] = {"clear_all_browsing_data", "create_webview", "create_webview_window",
                            "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                            "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                            "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                            "webview_hide", "webview_position", "webview_show", "webview_size"};
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                   "webview_size"};

constexpr std::string_view kWindow[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_traffic_light_position", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
constexpr std::string_view kWindowDefault[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};

constexpr std::string_view kAutostart[] = {"disable", "enable", "is_enabled"};
constexpr std::string_view kGlobalShortcut[] = {"is_registered", "register", "register_all", "unregister", "unregister_all"};
constexpr std::string_view kNotification[] = {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                 "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                                 "permission_state", "register_action_types", "register_listener",
                                 "remove_active", "remove_listener", "request_permission", "show"};
constexpr std::string_view kOpener[] = {"open_path", "open_url", "reveal_item_in_dir"};
constexpr std::string_view kOpenerDefault[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kWindowState[] = {"filename", "restore_state", "save_window_state"};

// Window commands that `app-windows` grants beside the default sets.
constexpr std::string_view kAppWindowsWindowExtra[] = {"center", "close", "destroy", "request_user_attention",
                                          "set_always_on_top", "set_focus", "set_position", "set_size",
                                          "set_title", "show", "unminimize"};
constexpr std::string_view kMainHuddleWindow[] = {"center", "close", "current_monitor", "destroy", "get_all_windows",
                                     "is_visible", "outer_position", "outer_size", "set_always_on_top",
                                     "set_focus", "set_position", "set_size", "set_title", "show",
                                     "unminimize"};

// The module name as written in command keys: the key less "core:".
std::string module_name(std::string_view module_key) {
  // For example "core:window" gives "window", while "opener" and kAppAclKey come back unchanged.
  if (module_key.starts_with("core:")) module_key.remove_prefix(5);
  return std::string(module_key);
}

using Granted = std::vector<std::pair<std::string_view, const PermissionDef*>>;

// A permission or set named in `module_key`'s manifest, expanded into its
// permissions in order.
plat::Status expand(const KeyMap<ModuleManifest>& manifests, std::string_view module_key, std::string_view id,
                    Granted& out, int depth) {
  // The depth cap turns a set that names itself, directly or through others, into an error instead
  // of endless recursion; a set nested 17 levels deep already fails.
  if (depth > 16) return plat::Status::fail("permission sets nested too deeply at " + std::string(id));
  auto m = manifests.find(module_key);
  if (m == manifests.end()) return plat::Status::fail("unknown permission manifest " + std::string(module_key));
  const ModuleManifest& man = m->second;
  const PermissionSetDef* set = nullptr;
  // A manifest's default_set answers to "default" ahead of any permission set registered under
  // that name. Everything else is looked up among its permission sets, and only then among single
  // permissions.
  if (id == "default" && man.default_set) set = &*man.default_set;
  if (auto s = man.permission_sets.find(id); !set && s != man.permission_sets.end()) set = &s->second;
  if (set) {
    for (const std::string& member : set->permissions) {
      // "module-key:identifier" names another manifest; identifiers hold no ":".
      const size_t colon = member.rfind(':');
      // rfind splits at the last colon, so "core:path:default" means manifest "core:path" and
      // identifier "default". A member without a colon stays in the manifest being expanded.
      plat::Status st = colon == std::string::npos
                            ? expand(manifests, m->first, member, out, depth + 1)
                            : expand(manifests, std::string_view(member).substr(0, colon),
                                     std::string_view(member).substr(colon + 1), out, depth + 1);
      if (!st) return st;
    }
    return {};
  }
  auto p = man.permissions.find(id);
  if (p == man.permissions.end())
    return plat::Status::fail("unknown permission " + std::string(module_key) + ":" + std::string(id));
  // The manifest key is taken from the map's own node. Nothing removes duplicates, so a permission
  // reached through two sets is recorded twice.
  out.emplace_back(m->first, &p->second);
  return {};
}

// One entry per covered origin, local first; every entry compiles its own globs and patterns.
plat::Result<std::vector<GrantEntry>> entries_for(const Capability& cap, const std::vector<std::string>& windows) {
  // Compiles a list of label globs, stopping at the first text that does not compile and passing
  // on its error.
  auto globs = [](const std::vector<std::string>& texts) -> plat::Result<std::vector<Glob>> {
    std::vector<Glob> out;
    for (const std::string& t : texts) {
      auto g = Glob::compile(t);
      if (!g) return plat::Error{g.error()};
      out.push_back(std::move(*g));
    }
    return out;
  };
  std::vector<EntryOrigin> origins;
  if (cap.local) origins.emplace_back(LocalOrigin{});
  // Every remote URL becomes its own UrlPattern origin, in listed order; a pattern that does not
  // compile fails the whole capability.
  for (const std::string& u : cap.remote_urls) {
    auto p = UrlPattern::compile(u);
    if (!p) return plat::Error{p.error()};
    origins.emplace_back(RemoteRule{std::move(*p)});
  }
  std::vector<GrantEntry> out;
  for (size_t i = 0; i < origins.size(); ++i) {
    // The globs are compiled again for each origin because each entry takes its glob vectors by
    // move. With local pages and one remote URL this makes two entries, each with its own copies.
    auto w = globs(windows);
    if (!w) return plat::Error{w.error()};
    auto v = globs(cap.webviews);
    if (!v) return plat::Error{v.error()};
    // No entry made here carries a command scope id, so command_scopes stays empty in these
    // tables.
    out.push_back(GrantEntry{std::move(origins[i]), std::move(*w), std::move(*v), std::nullopt});
  }
  return out;
}

}  // namespace

KeyMap<ModuleManifest> module_manifests() {
  KeyMap<ModuleManifest> m;

  // The application manifest keeps only its allow and deny pairs. With its default set removed,
  // "default" there resolves to no permission and fails, so each application command must be
  // granted by name.
  ModuleManifest app = commands_manifest(kAppCommands, {});
  app.default_set.reset();
  // Its presence is what sets app_acl in the resolved tables, which makes local calls of
  // application commands need a grant too.
  m.emplace(std::string(kAppAclKey), std::move(app));

  m.emplace("core:app", commands_manifest(kAppModule, kAppDefault));
  m.emplace("core:event", commands_manifest(kEvent, kEvent));
  m.emplace("core:image", commands_manifest(kImage, kImage));
  m.emplace("core:menu", commands_manifest(kMenu, kMenu));
  m.emplace("core:path", commands_manifest(kPath, kPath));
  m.emplace("core:resources", commands_manifest(kResources, kResources));
  m.emplace("core:tray", commands_manifest(kTray, kTray));
  m.emplace("core:webview", commands_manifest(kWebview, kWebviewDefault));
  m.emplace("core:window", commands_manifest(kWindow, kWindowDefault));

  ModuleManifest core;
  core.default_set = PermissionSetDef{"default", "", {}};
  // The "core" manifest has no permissions of its own; its default set only points at the default
  // sets of the nine core manifests, as "core:path:default" and so on.
  for (auto mod : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core.default_set->permissions.push_back(std::string("core:") + mod + ":default");
  m.emplace("core", std::move(core));

  m.emplace("autostart", commands_manifest(kAutostart, kAutostart));
  m.emplace("global-shortcut", commands_manifest(kGlobalShortcut, {}));
  m.emplace("notification", commands_manifest(kNotification, kNotification));
  m.emplace("window-state", commands_manifest(kWindowState, kWindowState));

  ModuleManifest opener = commands_manifest(kOpener, kOpenerDefault);
  // A scope-only permission with no commands, only allowed URL globs, so resolution adds them to
  // the global scope "opener" rather than to any command.
  PermissionDef urls{"allow-default-urls", {}, {}, {}, std::vector<AclValue>{}, {}, {}, {}};
  for (auto g : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.scope_allow->push_back(url_scope(g));
  opener.permissions.emplace(urls.identifier, std::move(urls));
  // Listed in the default set, so granting "opener:default" also brings in these four URL globs.
  opener.default_set->permissions.push_back("allow-default-urls");
  m.emplace("opener", std::move(opener));
  return m;
}

std::vector<Capability> system_capabilities(std::string_view veza_host) {
  const std::string veza = "https://" + std::string(veza_host) + "/*";

  // Granted to the labels main, huddle-*, popup-*, ink and ctrl. Its permissions are appended
  // below, and their order becomes the order of the entries in each command's list.
  Capability app_windows{"app-windows", {"main", "huddle-*", "popup-*", "ink", "ctrl"}, {}, true, {veza}, {}};
  // Module default sets by name; "core" here expands through the "core" manifest into all nine
  // core default sets.
  for (auto mod : {"core", "autostart", "notification", "opener", "window-state"})
    app_windows.permissions.emplace_back(mod, "default");
  for (auto c : kAppWindowsWindowExtra) app_windows.permissions.emplace_back("core:window", permission_id("allow", c));
  app_windows.permissions.emplace_back("core:webview", permission_id("allow", "create_webview_window"));
  // Every application command is granted one by one, since that manifest has no default set to
  // name.
  for (auto c : kAppCommands) app_windows.permissions.emplace_back(kAppAclKey, permission_id("allow", c));

  // A narrower capability for main and huddle-* windows; commands it shares with app-windows get a
  // second set of entries in the same lists.
  Capability main_huddle{"main-huddle-windows", {"main", "huddle-*"}, {}, true, {veza}, {}};
  for (auto c : {"listen", "unlisten"}) main_huddle.permissions.emplace_back("core:event", permission_id("allow", c));
  main_huddle.permissions.emplace_back("core:webview", permission_id("allow", "create_webview_window"));
  for (auto c : kMainHuddleWindow) main_huddle.permissions.emplace_back("core:window", permission_id("allow", c));

  return {std::move(app_windows), std::move(main_huddle)};
}

plat::Result<AccessTables> resolve_access_tables(KeyMap<ModuleManifest> manifests,
                                                 const std::vector<Capability>& capabilities) {
  AccessTables t;
  for (const Capability& cap : capabilities) {
    Granted granted;
    for (const auto& [module_key, id] : cap.permissions) {
      if (auto st = expand(manifests, module_key, id, granted, 0); !st)
        return plat::Error{"capability " + cap.identifier + ": " + st.error()};
    }
    std::vector<std::string> windows = cap.windows;
    // A sorted copy, so every entry gets its window globs in byte order whatever order the
    // capability lists them in.
    std::sort(windows.begin(), windows.end());

    for (const auto& [module_key, perm] : granted) {
      const bool commands = !perm->commands_allow.empty() || !perm->commands_deny.empty();
      // Such a permission fails the whole resolution, since entries made here never carry a scope
      // id.
      if (commands && (perm->scope_allow || perm->scope_deny))
        return plat::Error{"permission " + std::string(module_key) + ":" + perm->identifier +
                           " names commands and scope values, which no grant of this system supports"};
      if (!commands) {
        // A scope-only permission: its values join the module's global scope.
        if (!perm->scope_allow && !perm->scope_deny) continue;
        // Keyed by module name without "core:", the name global_scope is asked with, for instance
        // "opener". Values from several permissions are appended in expansion order.
        ScopeLists& g = t.global_scopes[module_name(module_key)];
        if (perm->scope_allow) g.allow.insert(g.allow.end(), perm->scope_allow->begin(), perm->scope_allow->end());
        if (perm->scope_deny) g.deny.insert(g.deny.end(), perm->scope_deny->begin(), perm->scope_deny->end());
        continue;
      }
      // A named copy: lambdas cannot capture a structured binding before clang 16.
      const auto& key = module_key;
      auto key_of = [&](const std::string& command) {
        // Application commands keep their bare names. Module commands become
        // "plugin:<module>|<command>", for instance "plugin:window|set_title" from "core:window"
        // and "set_title", the form the gate splits again.
        return key == kAppAclKey ? command : "plugin:" + module_name(key) + "|" + command;
      };
      auto add = [&](KeyMap<std::vector<GrantEntry>>& map, const std::vector<std::string>& names) -> plat::Status {
        for (const std::string& c : names) {
          auto e = entries_for(cap, windows);
          if (!e) return plat::Status::fail("capability " + cap.identifier + ": " + e.error());
          // operator[] creates the list on first use, and later permissions or capabilities append
          // to it rather than replace it.
          auto& list = map[key_of(c)];
          for (auto& entry : *e) list.push_back(std::move(entry));
        }
        return {};
      };
      if (auto st = add(t.allowed_commands, perm->commands_allow); !st) return plat::Error{st.error()};
      // Denials use the same entries, but the lookup checks only their origin, so a denial here
      // covers every window of that origin.
      if (auto st = add(t.denied_commands, perm->commands_deny); !st) return plat::Error{st.error()};
    }
  }
  // module_manifests always includes kAppAclKey, so tables made by build_access_tables always have
  // app_acl set.
  t.app_acl = manifests.contains(kAppAclKey);
  // The manifests move in last, after expansion has finished with them.
  t.manifests = std::move(manifests);
  return t;
}

AccessTables build_access_tables(std::string_view veza_host) {
  // Any error from resolution reaches unwrap, including a glob or pattern that does not compile
  // and an unknown permission name.
  return unwrap(resolve_access_tables(module_manifests(), system_capabilities(veza_host)));
}

}  // namespace ctx
