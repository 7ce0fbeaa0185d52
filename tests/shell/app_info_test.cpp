// The application information as a page reads it.
#include "shell_support.hpp"

#include "app_info.hpp"

namespace {

using Json = plat::Json;

// Fixture that sets the shared update status directly and reads the application information back
// through the page command, as a page would.
class AppInfoTest : public FreshShellTest {
 protected:
  // Takes UPD.mu so the three fields change together and no reader of UPD.value sees a
  // half-written status.
  static void set_status(const std::string& state, const std::string& version, const std::string& message) {
    std::lock_guard lock(UPD.mu);
    UPD.value.state = state;
    UPD.value.version = version;
    UPD.value.message = message;
  }
  // A refused call is reported as a non-fatal failure with the whole reply, and the test goes on
  // with whatever the "value" member holds.
  Json info() {
    Json r = invoke("talven_app_info");
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["value"];
  }
};

// The dump writes keys alphabetically at each level, so one string comparison pins every member,
// its default value and the key order.
TEST_F(AppInfoTest, FreshStartHasEveryMemberInKeyOrder) {
  start();
  EXPECT_EQ(info().dump(),
            R"({"platform":"windows","update":{"attempts":0,"blocked":false,"error":"","justUpdated":"",)"
            R"("state":"idle","version":""},"version":"1.6.11"})");
}

TEST_F(AppInfoTest, BlockedVersionReportsItsTries) {
  start();
  // The tries file holds "version|count"; it names the same version as the status, so its count of
  // 2 comes back as attempts.
  write_file(app_data() / "update-tries", "1.6.12|2");
  set_status("blocked", "1.6.12", "the update failed twice, so the app stopped trying");
  Json u = info()["update"];
  EXPECT_EQ(u["attempts"], 2);
  EXPECT_EQ(u["blocked"], true);
  EXPECT_EQ(u["error"], "the update failed twice, so the app stopped trying");
  EXPECT_EQ(u["version"], "1.6.12");
}

TEST_F(AppInfoTest, TriesOfAnotherVersionCountZero) {
  start();
  // The file counts tries for 1.6.13 while the status names 1.6.12, so its count of 7 is not
  // reported and attempts stays 0.
  write_file(app_data() / "update-tries", "1.6.13|7");
  set_status("ready", "1.6.12", "");
  Json u = info()["update"];
  EXPECT_EQ(u["attempts"], 0);
  EXPECT_EQ(u["blocked"], false);
  EXPECT_EQ(u["state"], "ready");
}

TEST_F(AppInfoTest, JustUpdatedHoldsTheRunningVersionForTheWholeRun) {
  // Written before start() so start-up reads it. It names the running version 1.6.11, so
  // justUpdated reports that version, and a later status change leaves it in place.
  write_file(app_data() / "update-tries", "1.6.11|1");  // left by the run that started this version's installer
  start();
  EXPECT_EQ(info()["update"]["justUpdated"], "1.6.11");
  set_status("current", "", "");
  EXPECT_EQ(info()["update"]["justUpdated"], "1.6.11");
  EXPECT_EQ(info()["update"]["state"], "current");
}

}  // namespace
