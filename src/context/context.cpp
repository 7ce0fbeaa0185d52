/*
 * Builds the application context from literals and the asset table, parses the version text into
 * the package metadata, and builds the access tables for VEZA_HOST. Running code reaches the
 * context through the ContextRef held as application state.
 */
#include "context/context.hpp"

#include "context/unwrap.hpp"
#include "context/window_icon.hpp"
#include "platform/system.hpp"

namespace ctx {

namespace {

constexpr const char* kVersion = "1.6.11";

}  // namespace

AppContext inner(AssetTable assets) {
  AppContext c;
  c.config.product_name = "TALVEN VEZA";
  c.config.version = kVersion;
  c.config.identifier = "com.talven.veza";
  c.config.frontend_dist = "../dist";
  c.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  c.assets = std::move(assets);
  c.default_window_icon = load_default_window_icon();
  c.package.name = "TALVEN VEZA";
  std::string error;
  auto version = parse_semver(c.config.version, &error);
  // A parse failure ends the process through unwrap_failed with the parser's message.
  if (!version) unwrap_failed(error);
  c.package.version = *version;
  c.package.authors = "TALVEN";
  c.package.description = "TALVEN VEZA desktop app";
  c.package.crate_name = "talven-hrms";
  c.access = build_access_tables(VEZA_HOST);
  return c;
}

const AppContext& context_of(const plat::App& app) {
  auto* ref = app.try_state<ContextRef>();
  // A missing or null ContextRef is fatal, so the returned reference is always valid.
  if (!ref || !*ref) plat::fatal("the application context is not managed");
  return **ref;
}

std::string app_version(const plat::App& app) { return context_of(app).package.version.text(); }

}  // namespace ctx
