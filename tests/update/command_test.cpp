// `talven_update` as a page calls it, and the tray's check when nothing is ready.
#include "update_fixture.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using UpdateCommand = UpdateTest;
using plat::Json;


// Error replies such as {"ok": false, "error": ...} carry no "value", so this gives an empty Json
// for them instead of indexing into a missing member.
Json update_of(const Json& reply) { return reply.contains("value") ? reply["value"]["update"] : Json(); }

// Two extra windows are open, yet the expected set at the end holds only "main" and "popup-1":
// "huddle-9" must get no script.
TEST_F(UpdateCommand, CheckAnswersTheStatusAndTellsOnlyMainAndPopups) {
  start();
  open_window("popup-1");
  open_window("huddle-9");
  offer("1.6.12", kInstaller);
  // Clearing the recorded ops first means the single "menu.set_text" counted below can only come
  // from this check.
  plat::sim::clear_ops();
  auto reply = invoke("talven_update", {{"action", "check"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(update_of(reply)["state"], "ready");
  EXPECT_EQ(update_of(reply)["version"], "1.6.12");
  plat::sim::settle();  // the scripts were queued before the reply
  auto texts = ops("menu.set_text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]["text"], "Restart to update to 1.6.12");
  std::set<std::string> told;
  for (auto& op : ops("webview.eval")) {
    EXPECT_EQ(op["script"], "try{window.dispatchEvent(new CustomEvent('tl-app-update'))}catch(e){}");
    told.insert(op["label"].get<std::string>());
  }
  EXPECT_EQ(told, (std::set<std::string>{"main", "popup-1"}));
}

TEST_F(UpdateCommand, AFailedCheckIsAnErrorReplyOnlyForInstall) {
  start();
  // The signature covers the installer bytes plus "tampered", so it cannot match kInstaller and
  // verification fails.
  offer("1.6.12", kInstaller, kit().sign(kInstaller + "tampered"));
  const std::string why = "the download is not signed by TALVEN (The signature verification failed)";
  auto reply = invoke("talven_update", {{"action", "check"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(update_of(reply)["state"], "error");
  EXPECT_EQ(update_of(reply)["error"], why);
  // After a failed check the tray item goes back to offering a check rather than a restart.
  EXPECT_EQ(ops("menu.set_text").back()["text"], "Check for updates");

  // Unlike the check, which answers ok with the error inside the status, install reports the same
  // text as a failed reply.
  reply = invoke("talven_update", {{"action", "install"}});
  EXPECT_EQ(reply, (Json{{"ok", false}, {"error", why}}));
  EXPECT_EQ(invoke("talven_update", {})["error"],
            "invalid args `action` for command `talven_update`: command talven_update missing required key action");
}

// The installer script writes its arguments to `record`, one per line, so "/S\n/R\n" below shows
// what it was started with.
TEST_F(UpdateCommand, InstallStartsAReadyInstaller) {
  start();
  const auto record = folder("downloads") / "installer-args";
  offer("1.6.12", installer_script(record));
  auto reply = invoke("talven_update", {{"action", "install"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(update_of(reply)["state"], "installing");
  EXPECT_EQ(update_of(reply)["attempts"], 1);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(read_file(record), "/S\n/R\n");

  // A refused installation is the error reply.
  set_ready("1.6.12", update_dir() / "TALVEN-VEZA-Setup-1.6.12.exe", status().signature);
  // The tries file holds "version|count"; a count of 2 for the ready version makes install refuse
  // instead of starting the installer.
  write_file(app_data() / "update-tries", "1.6.12|2");
  EXPECT_EQ(invoke("talven_update", {{"action", "install"}})["error"], "the update failed twice");
}

// In the 400 ms between the installer's start and the exit, a second
// request (a double click, the tray) starts nothing: no check, no second
// download, no second installer, no second try.
TEST_F(UpdateCommand, WhileInstallingRequestsAnswerTheStateAndStartNothing) {
  start();
  const auto record = folder("downloads") / "installer-args";
  offer("1.6.12", installer_script(record));
  auto reply = invoke("talven_update", {{"action", "install"}});
  ASSERT_EQ(update_of(reply)["state"], "installing") << reply.dump();
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(record); }));
  server().clear_requests();
  for (const char* action : {"install", "check"}) {
    SCOPED_TRACE(action);
    reply = invoke("talven_update", {{"action", action}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(update_of(reply)["state"], "installing");
    EXPECT_EQ(update_of(reply)["attempts"], 1);
  }
  // Taking the title count before the tray click lets the wait below detect that the tray's check
  // has finished, by a new title appearing.
  const size_t titles = ops("menu.set_text").size();
  world({{"do", "tray_menu"}, {"id", "update"}});
  ASSERT_TRUE(wait_for([&] { return ops("menu.set_text").size() > titles; })) << "the tray's check ended";
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(installer_starts().size(), 1u);
  // The count stays at 1: the repeated requests recorded no extra attempt.
  EXPECT_EQ(read_file(app_data() / "update-tries"), "1.6.12|1");
  EXPECT_EQ(status().state, "installing");
}

TEST_F(UpdateCommand, InstallWhileAnotherCheckRunsInstallsNothing) {
  start();
  offer("1.6.12", kInstaller);
  // The state is set to checking and the busy flag is raised by hand, as if another check were
  // already running when install arrives.
  upd_state(kUpdChecking, "", "");
  UPD_BUSY.exchange(true);
  auto reply = invoke("talven_update", {{"action", "install"}});
  // The flag is lowered before any ASSERT, so a failing assertion cannot leave it raised.
  UPD_BUSY.exchange(false);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(update_of(reply)["state"], "checking");
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(installer_starts().empty());
}

TEST_F(UpdateCommand, TheTrayItemChecksWhenNothingIsReady) {
  start();
  offer("1.6.12", kInstaller);
  world({{"do", "tray_menu"}, {"id", "update"}});
  ASSERT_TRUE(wait_for([] {
    auto t = plat::sim::ops_named("menu.set_text");
    return !t.empty() && t.back()["text"] == "Restart to update to 1.6.12";
  }));
  EXPECT_EQ(status().state, "ready");
  EXPECT_TRUE(installer_starts().empty()) << "the check only makes it ready";
}

}  // namespace

namespace {

using UpdateCommandThreaded = UpdateTest;

// A double click with an installer ready: the two requests install once.
TEST_F(UpdateCommandThreaded, TwoInstallRequestsAtOnceStartOneInstaller) {
  start();
  offer("1.6.12", installer_script(folder("downloads") / "installer-args"));
  // The check must succeed and report true, that is, the installer is ready before the two
  // installs race.
  auto ready = update_check_blocking(app());
  ASSERT_TRUE(ready && *ready);
  const auto install = [] { return invoke("talven_update", {{"action", "install"}}); };
  // Both calls run on their own threads at the same time; exactly one installer start and a tries
  // count of 1 show that only one of them installed.
  auto first = std::async(std::launch::async, install);
  auto second = std::async(std::launch::async, install);
  for (Json reply : {first.get(), second.get()}) {
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(update_of(reply)["state"], "installing");
  }
  EXPECT_EQ(installer_starts().size(), 1u);
  EXPECT_EQ(read_file(app_data() / "update-tries"), "1.6.12|1");
}

}  // namespace
