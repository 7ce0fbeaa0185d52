// Starting the ready installer: a real child process stands in for it and
// writes down the arguments it received.
#include "file_size_limit.hpp"
#include "update/install.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace {

class UpdateInstall : public UpdateTest {
 protected:
  // A ready installer of 1.6.12 that records its arguments, through a real check.
  void make_ready(const std::string& installer_body = "") {
    installer_ = installer_body.empty() ? installer_script(record()) : installer_body;
    offer("1.6.12", installer_);
    auto r = update_check_blocking(app());
    ASSERT_TRUE(r && *r) << (r ? "" : r.error());
    signature_ = status().signature;
  }
  std::filesystem::path record() const { return folder("downloads") / "installer-args"; }
  std::filesystem::path installer() const { return update_dir() / "TALVEN-VEZA-Setup-1.6.12.exe"; }
  std::filesystem::path tries() const { return app_data() / "update-tries"; }
  // The arguments the installer wrote, one a line, once it has run.
  std::optional<std::string> received() {
    if (!wait_for([&] { return std::filesystem::exists(record()); })) return std::nullopt;
    auto text = read_file(record());
    std::filesystem::remove(record());
    return text;
  }
  std::string installer_;
  std::string signature_;
};

TEST_F(UpdateInstall, ArgumentsAsTheInstallerReceivedThem) {
  start();
  make_ready();
  struct Case {
    bool relaunch;
    bool main_shown;
    std::string args;
  } cases[] = {
      {true, true, "/S\n/R\n"},
      {true, false, "/S\n/R\n/ARGS\n--minimized\n"},
      {false, false, "/S\n"},
      {false, true, "/S\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tries());
    set_ready("1.6.12", installer(), signature_);
    MAIN_SHOWN.exchange(c.main_shown);
    ASSERT_TRUE(update_install(app(), c.relaunch));
    EXPECT_EQ(received(), c.args) << c.relaunch << c.main_shown;
    EXPECT_EQ(status().state, "installing");
  }
  EXPECT_EQ(installer_args(true, false), (std::vector<std::string>{"/S", "/R", "/ARGS", "--minimized"}));
}

TEST_F(UpdateInstall, EachStartIsCountedAndTheThirdIsRefused) {
  start();
  make_ready();
  write_file(tries(), "1.6.10|5");  // an older version's count starts again
  for (const char* want : {"1.6.12|1", "1.6.12|2"}) {
    set_ready("1.6.12", installer(), signature_);
    ASSERT_TRUE(update_install(app(), true));
    EXPECT_EQ(read_file(tries()), want);
    EXPECT_TRUE(received());
  }
  set_ready("1.6.12", installer(), signature_);
  EXPECT_EQ(update_install(app(), true).error(), "the update failed twice");
  const Upd s = status();
  EXPECT_EQ(s.state, "blocked");
  EXPECT_EQ(s.message, "the update failed twice, so the app stopped trying");
  EXPECT_FALSE(s.installer.has_value());
  EXPECT_EQ(read_file(tries()), "1.6.12|2");
  EXPECT_EQ(installer_starts().size(), 2u);
  EXPECT_EQ(update_install(app(), true).error(), "no update is ready");
}

// Five runs of the shell, each offered the same version, whose installer
// never replaces the program (it cannot start here). The second run cannot
// note its try, as on a full disk: the count it had stays, and the
// installer is still started only twice.
TEST_F(UpdateInstall, ATryThatCannotBeNotedKeepsTheBudget) {
  offer("1.6.12", kInstaller);
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE(run);
    if (run == 1) start();
    else restart();
    auto ready = update_check_blocking(app());
    ASSERT_TRUE(ready) << ready.error();
    if (!*ready) {
      EXPECT_EQ(status().state, "blocked");
      continue;
    }
    if (run == 2) {
      {
        const FileSizeLimit full_disk(4);  // "1.6.12|2" is cut off after four bytes
        EXPECT_EQ(update_install(app(), true).error(), "could not note the update try");
      }
      EXPECT_EQ(read_file(tries()), "1.6.12|1");
      EXPECT_EQ(status().state, "ready");
    } else {
      EXPECT_EQ(update_install(app(), true).error(), "Exec format error (os error 8)");
    }
  }
  EXPECT_EQ(installer_starts().size(), 2u);
  EXPECT_EQ(read_file(tries()), "1.6.12|2");
}

// The tries file holds the manifest's version as it came; read back, it
// names the same version, so the budget of two holds for any version text.
TEST_F(UpdateInstall, EveryVersionTextIsTriedTwiceAtMost) {
  start();
  for (const std::string version : {" 9.0.0", "\u00a09.0.0", "9.0.0 ", "9.0.0|9"}) {
    SCOPED_TRACE(version);
    std::filesystem::remove(tries());
    const size_t before = installer_starts().size();
    offer(version, kInstaller);
    for (int round = 1; round <= 3; ++round) {
      reset_update_status();
      auto ready = update_check_blocking(app());
      ASSERT_TRUE(ready) << ready.error();
      if (round == 3) {
        EXPECT_FALSE(*ready);
        EXPECT_EQ(status().state, "blocked");
        break;
      }
      ASSERT_TRUE(*ready);
      EXPECT_EQ(update_install(app(), true).error(), "Exec format error (os error 8)");
      EXPECT_EQ(invoke("talven_app_info")["value"]["update"]["attempts"], round);
    }
    EXPECT_EQ(installer_starts().size() - before, 2u);
    EXPECT_EQ(read_file(tries()), version + "|2");
  }
  // A bar inside the blocked version does not reach a plain one.
  reset_update_status();
  offer("9.0.0", kInstaller);
  auto ready = update_check_blocking(app());
  ASSERT_TRUE(ready && *ready) << (ready ? "blocked" : ready.error());
  EXPECT_EQ(invoke("talven_app_info")["value"]["update"]["attempts"], 0);
}

TEST_F(UpdateInstall, ALinkAtTheTriesFileIsReplacedNotWrittenThrough) {
  start();
  make_ready();
  const auto victim = folder("downloads") / "notes.txt";
  write_file(victim, "keep me");
  std::filesystem::create_symlink(victim, tries());
  ASSERT_TRUE(update_install(app(), true));
  EXPECT_TRUE(received());
  EXPECT_FALSE(std::filesystem::is_symlink(tries()));
  EXPECT_EQ(read_file(tries()), "1.6.12|1");
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(UpdateInstall, AnInstallerChangedAfterTheCheckIsRefusedAndNotCounted) {
  start();
  make_ready();
  write_file(installer(), installer_ + "echo more\n");
  EXPECT_EQ(update_install(app(), true).error(), "The signature verification failed");
  EXPECT_FALSE(std::filesystem::exists(tries()));
  EXPECT_EQ(status().state, "ready");
  EXPECT_TRUE(installer_starts().empty());
}

TEST_F(UpdateInstall, FailuresAndTheStatusTheyLeave) {
  start();
  make_ready("MZ\x90\x00 not a program for this system");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    std::string state;
    bool counted;
  } cases[] = {
      {"not ready", [&] { upd_state(kUpdCurrent, "", ""); }, "no update is ready", "current", false},
      {"installing", [&] { upd_state(kUpdInstalling, "", ""); }, "no update is ready", "installing", false},
      {"ready without a path", [&] { std::lock_guard l(UPD.mu); UPD.value.installer.reset(); },
       "no update is ready", "ready", false},
      {"installer gone", [&] { std::filesystem::rename(installer(), installer().string() + ".away"); },
       "No such file or directory (os error 2)", "ready", false},
      {"no application-data folder", [&] { world({{"do", "folder"}, {"name", "roaming"}}); },
       "could not note the update try", "ready", false},
      {"cannot start", [] {}, "Exec format error (os error 8)", "ready", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tries());
    if (std::filesystem::exists(installer().string() + ".away"))
      std::filesystem::rename(installer().string() + ".away", installer());
    world({{"do", "folder"}, {"name", "roaming"}, {"path", (folder("roaming")).string()}});
    set_ready("1.6.12", installer(), signature_);
    c.arrange();
    EXPECT_EQ(update_install(app(), true).error(), c.error);
    EXPECT_EQ(status().state, c.state);
    EXPECT_EQ(std::filesystem::exists(tries()), c.counted);
  }
}

TEST_F(UpdateInstall, TheApplicationExits400msAfterTheStart) {
  start();
  make_ready();
  ASSERT_TRUE(update_install(app(), true));
  EXPECT_TRUE(received());
  ASSERT_TRUE(wait_for([] { return plat::sim::sleepers() >= 2; }));  // the loop and the exit thread
  plat::sim::advance(399);
  EXPECT_FALSE(exit_code(std::chrono::milliseconds(50)).has_value());
  plat::sim::advance(1);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(UpdateInstall, TrayItemsInstallAReadyUpdate) {
  start();
  make_ready();
  world({{"do", "tray_menu"}, {"id", "update"}});
  EXPECT_EQ(received(), "/S\n/R\n");

  // Quit installs without asking for a restart, also with the window hidden, and exits.
  set_ready("1.6.12", installer(), signature_);
  MAIN_SHOWN.exchange(false);
  world({{"do", "tray_menu"}, {"id", "quit"}});
  EXPECT_EQ(received(), "/S\n");
  EXPECT_FALSE(exit_code(std::chrono::milliseconds(50)).has_value()) << "the exit waits for the 400 ms";
  plat::sim::advance(400);
  EXPECT_EQ(exit_code(), 0);
}

}  // namespace
