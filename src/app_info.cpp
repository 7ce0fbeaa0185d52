/*
 * Collects the running version and the updater's state into an AppInfo and writes it as JSON with
 * fixed keys. talven_app_info reads the update snapshot, the attempt count and the just-updated
 * text in turn, then moves their texts into the record.
 */
#include "app_info.hpp"

#include "context/context.hpp"
#include "update/status.hpp"

plat::Json app_info_json(const AppInfo& info) {
  const AppUpdateInfo& u = info.update;
  return {{"platform", info.platform},
          {"update",
           {{"attempts", u.attempts},
            {"blocked", u.blocked},
            {"error", u.error},
            {"justUpdated", u.justUpdated},
            {"state", u.state},
            {"version", u.version}}},
          {"version", info.version}};
}

AppInfo talven_app_info(const plat::App& app) {
  // One source after the other; no two locks are ever held together.
  UpdSnapshot snap = upd_snapshot();
  auto [tries_version, tries] = upd_tries(app);
  std::string just = upd_just_text();

  AppInfo info;
  info.version = ctx::app_version(app);
  info.platform = "windows";
  // Attempts recorded for a version other than the one now offered count as 0.
  info.update.attempts = same_version_text(tries_version, snap.version) ? tries : 0;
  info.update.blocked = snap.state == "blocked";
  info.update.error = std::move(snap.message);
  info.update.justUpdated = std::move(just);
  info.update.state = std::move(snap.state);
  info.update.version = std::move(snap.version);
  return info;
}
