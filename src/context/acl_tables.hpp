// What the access tables are resolved from: the permission manifests of the
// application and of the platform's modules, and the capabilities that grant
// their permissions to windows and origins.
#pragma once

#include "context/acl.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ctx {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window-label globs
  std::vector<std::string> webviews;     // web-view-label globs
  bool local = false;                    // pages of the asset origin
  std::vector<std::string> remote_urls;  // URL patterns of covered remote pages
  // Granted permissions and sets, each as (module key, identifier).
  std::vector<std::pair<std::string, std::string>> permissions;
};

// The 16 manifests: `__app-acl__` and one per platform module, `core` for
// the core modules' common default set.
KeyMap<ModuleManifest> module_manifests();

// `app-windows` and `main-huddle-windows`, for pages of `veza_host`.
std::vector<Capability> system_capabilities(std::string_view veza_host);

// Expands the capabilities' permissions into the command maps and the global
// scopes; fails on an unknown permission or a glob or pattern that does not compile.
plat::Result<AccessTables> resolve_access_tables(KeyMap<ModuleManifest> manifests,
                                                 const std::vector<Capability>& capabilities);

}  // namespace ctx
