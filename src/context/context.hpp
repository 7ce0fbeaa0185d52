// The application context: everything fixed when the program is built,
// made once before the event loop and only read afterwards.
#pragma once

#include "context/acl.hpp"
#include "context/assets.hpp"
#include "context/semver.hpp"
#include "platform/app.hpp"
#include "platform/types.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ctx {

struct ContextConfig {
  std::string product_name;
  std::string version;     // text; PackageMeta holds it parsed
  std::string identifier;  // names the per-user application-data folder
  std::optional<std::string> main_binary_name;
  std::string frontend_dist;  // "../dist"
  std::optional<std::string> dev_url;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool isolation = false;
  bool with_global_api = false;
  plat::Json plugins = plat::Json::object();
};

struct PackageMeta {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppContext {
  ContextConfig config;
  AssetTable assets;
  std::optional<plat::Image> default_window_icon;
  std::optional<plat::Image> app_icon;   // always absent
  std::optional<plat::Image> tray_icon;  // always absent: the shell makes its own
  PackageMeta package;
  AccessTables access;
};

// Builds the whole context from the asset table, or ends the process.
AppContext inner(AssetTable assets);

// The context as the running application holds it (typed application state).
using ContextRef = std::shared_ptr<const AppContext>;
const AppContext& context_of(const plat::App& app);

// `app_version`: the package version printed as text ("1.6.11").
std::string app_version(const plat::App& app);

}  // namespace ctx
