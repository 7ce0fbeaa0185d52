// Starting the ready installer: a real child process stands in for it and
// writes down the arguments it received.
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
