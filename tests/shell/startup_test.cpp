// Start-up on the simulated desktop: the main window's settings, the
// started-minimised flag, the log-on default, the order of the setup step,
// second starts and the failures that end the process.
#include "file_size_limit.hpp"
#include "shell_support.hpp"
#include "startup.hpp"

#include <gmock/gmock.h>

namespace res {
// The page script embedded in the build; the test checks only that it is not empty.
extern const std::string_view script_main_page;
}

namespace {

using ::testing::ElementsAre;
using Json = plat::Json;

// FreshShellTest resets the process-wide flags, so every start and restart here begins as a new
// process would.
class StartupTest : public FreshShellTest {};

// The single window.create operation must carry every setting of the main window, as recorded by
// the simulated desktop.
TEST_F(StartupTest, NormalStartCreatesMainWithEverySetting) {
  start();
  auto created = ops("window.create");
  ASSERT_EQ(created.size(), 1u);
  const Json& w = created[0];
  EXPECT_EQ(w["label"], "main");
  EXPECT_EQ(w["url"], host_url("/employee-dashboard"));
  EXPECT_EQ(w["title"], "TALVEN VEZA  v1.6.11");
  EXPECT_EQ(w["inner_size"], Json::array({1280.0, 820.0}));
  EXPECT_EQ(w["min_inner_size"], Json::array({900.0, 600.0}));
  EXPECT_EQ(w["center"], true);
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["background"], Json::array({243, 245, 247, 255}));
  EXPECT_EQ(w["drag_drop"], false);
  EXPECT_EQ(w["zoom_hotkeys"], true);
  // The recorded script size must equal main_page_script(), the script after its origin has been
  // filled in (see the next test).
  EXPECT_EQ(w["init_script_bytes"], main_page_script().size());
  EXPECT_GT(res::script_main_page.size(), 0u);
  EXPECT_EQ(w["browser_args"],
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(w["download_handler"], true);
  EXPECT_TRUE(MAIN_SHOWN.load());
}

// The page script knows VEZA's documents by the origin of the build,
// written in wherever the script compares with it.
TEST_F(StartupTest, ThePageScriptGetsTheVezaOriginOfTheBuild) {
  // The placeholder must be gone, and both the equality and the inequality comparison must carry
  // the build's host.
  const std::string script = main_page_script();
  const std::string origin = "location.origin !== \"https://" + std::string(VEZA_HOST) + "\"";
  EXPECT_EQ(script.find("@VEZA_ORIGIN@"), std::string::npos);
  EXPECT_NE(script.find("location.origin === \"https://" + std::string(VEZA_HOST) + "\""), std::string::npos);
  EXPECT_NE(script.find(origin), std::string::npos);
}

// Only the listed operations are kept from the whole record, so the trail shows the setup step's
// order: log-on default, main window, tray, timer key, then the web view's hooks, visibility and
// memory target.
TEST_F(StartupTest, SetupStepsRunInOrder) {
  start();
  EXPECT_THAT(trail(0, {"autostart.enable", "window.create", "tray.create", "hotkey.register", "webview.add_zoom_changed",
                        "webview.add_accelerator_key", "webview.set_visible", "webview.set_memory_target"}),
              ElementsAre("autostart.enable", "window.create main true", "tray.create", "hotkey.register Control+Alt+KeyT",
                          "webview.add_zoom_changed main", "webview.add_accelerator_key main",
                          "webview.set_visible main true", "webview.set_memory_target main normal"));
}

// One command line, with the program path first, and whether main must start hidden.
struct FlagCase {
  std::vector<std::string> args;
  bool hidden;
};

class StartupFlag : public FreshShellTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(StartupFlag, OnlyTheExactFlagStartsHidden) {
  start(GetParam().args);
  const bool hidden = GetParam().hidden;
  auto created = ops("window.create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["visible"], !hidden);
  // MAIN_SHOWN follows the window's visibility, and the tray is created either way.
  EXPECT_EQ(MAIN_SHOWN.load(), !hidden);
  // Hidden with no call: the web view rests at once.
  EXPECT_THAT(trail(0, {"webview.set_visible", "webview.set_memory_target"}),
              ElementsAre(hidden ? "webview.set_visible main false" : "webview.set_visible main true",
                          hidden ? "webview.set_memory_target main low" : "webview.set_memory_target main normal"));
  EXPECT_EQ(ops("tray.create").size(), 1u);
}

// Only an argument equal to "--minimized" hides main, at any position, including the program-path
// slot. A value suffix, a different case, surrounding spaces, a trailing 0xFF byte or a single
// dash do not.
INSTANTIATE_TEST_SUITE_P(
    Args, StartupFlag,
    ::testing::Values(FlagCase{{"talven-veza"}, false}, FlagCase{{"talven-veza", "--minimized"}, true},
                      FlagCase{{"talven-veza", "--other", "--minimized"}, true},
                      FlagCase{{"--minimized"}, true},  // the program path counts as well
                      FlagCase{{"talven-veza", "--minimized=1"}, false}, FlagCase{{"talven-veza", "--MINIMIZED"}, false},
                      FlagCase{{"talven-veza", " --minimized"}, false}, FlagCase{{"talven-veza", "--minimized "}, false},
                      FlagCase{{"talven-veza", "--minimized\xff"}, false}, FlagCase{{"talven-veza", "-minimized"}, false}));

// The first start enables log-on with "--minimized" and writes the marker "1". After the user
// turns it off, two restarts find the marker and enable nothing more, so the count stays at 1 and
// the setting stays off.
TEST_F(StartupTest, LogonDefaultIsAppliedOnce) {
  start();
  EXPECT_EQ(ops("autostart.enable").size(), 1u);
  EXPECT_EQ(ops("autostart.enable")[0]["args"], Json::array({"--minimized"}));
  EXPECT_EQ(read_file(app_data() / "autostart-default"), "1");
  // The user switches it off; later starts leave it off.
  world({{"do", "autostart"}, {"enabled", false}});
  restart();
  restart();
  EXPECT_EQ(ops("autostart.enable").size(), 1u);
  auto enabled = app().autostart_is_enabled();
  ASSERT_TRUE(enabled.ok());
  EXPECT_FALSE(*enabled);
}

TEST_F(StartupTest, UnwrittenLogonMarkerEnablesAgainNextStart) {
  {
    // A file size limit of zero makes every write fail. The limit is lifted when this scope ends,
    // before the restart.
    const FileSizeLimit full_disk(0);  // no marker can be written
    start();
  }
  EXPECT_EQ(ops("autostart.enable").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(app_data() / "autostart-default"));
  // No marker was left behind, so the next start applies the default again: two enable operations,
  // and still one main window per start.
  restart();
  EXPECT_EQ(ops("autostart.enable").size(), 2u);
  EXPECT_EQ(ops("window.create").size(), 2u);
}

// The marker is written even when enabling fails, so the default is not retried, and start-up
// still creates main.
TEST_F(StartupTest, FailedLogonEnableStillWritesTheMarker) {
  world({{"do", "fail"}, {"op", "autostart.enable"}});
  start();
  EXPECT_EQ(read_file(app_data() / "autostart-default"), "1");
  EXPECT_EQ(ops("window.create").size(), 1u);
}

TEST_F(StartupTest, WithoutAppDataFolderStartupSkipsItsFiles) {
  // A folder event with no path leaves the roaming folder unresolved. The steps that need app data
  // (the log-on marker, the zoom listener) are skipped, while the tray and the timer key still
  // happen.
  world({{"do", "folder"}, {"name", "roaming"}});  // unresolvable
  start();
  EXPECT_TRUE(ops("autostart.enable").empty());
  EXPECT_TRUE(ops("webview.add_zoom_changed").empty());
  EXPECT_EQ(ops("tray.create").size(), 1u);
  EXPECT_EQ(ops("hotkey.register").size(), 1u);
}

TEST_F(StartupTest, TimerKeyHeldElsewhereDoesNotStopStartup) {
  world({{"do", "fail"}, {"op", "hotkey.register"}, {"error", "HotKey already registered"}});
  start();
  EXPECT_EQ(ops("tray.create").size(), 1u);
  EXPECT_FALSE(app().is_hotkey_registered(plat::Shortcut{plat::kControl | plat::kAlt, "KeyT"}));
  // A 50 ms wait for an exit code returns nullopt only while the shell still runs.
  EXPECT_FALSE(exit_code(std::chrono::milliseconds(50)).has_value());  // still running
}

// Starts hidden, then resizes main to 0×0 before the second start. The trail must show the main
// window brought back in order and no new window.create.
TEST_F(StartupTest, SecondStartBringsMainForward) {
  start({"talven-veza", "--minimized"});
  EXPECT_FALSE(MAIN_SHOWN.load());
  world({{"do", "resize"}, {"window", "main"}, {"width", 0}, {"height", 0}});
  const size_t from = mark();
  world({{"do", "second_instance"}, {"args", {"talven-veza", "--minimized"}}, {"cwd", "/"}});
  plat::sim::settle();
  EXPECT_THAT(trail(from, {"window.unminimize", "window.show", "window.set_focus", "webview.set_visible",
                           "webview.set_memory_target", "window.create"}),
              ElementsAre("window.unminimize main", "window.show main", "window.set_focus main",
                          "webview.set_visible main true", "webview.set_memory_target main normal"));
  EXPECT_TRUE(MAIN_SHOWN.load());
  EXPECT_FALSE(MAIN_MIN.load());
}

// With another instance marked present, a second run_shell in the same process only hands over and
// returns 0, creating no window or tray. The last line clears that mark again.
TEST_F(StartupTest, SecondProcessHandsOverWithoutWindows) {
  start();
  const size_t from = mark();
  world({{"do", "running_instance"}, {"present", true}});
  plat::Builder second = shell_builder();
  auto ended = run_shell(second, context());
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, 0);
  EXPECT_THAT(trail(from, {"single_instance.handover", "window.create", "tray.create"}),
              ElementsAre("single_instance.handover"));
  world({{"do", "running_instance"}, {"present", false}});
}

TEST(StartupFlagText, MatchesWholeArgumentsOnly) {
  EXPECT_TRUE(started_minimised({"a", "--minimized"}));
  EXPECT_FALSE(started_minimised({}));
  // The third argument is 12 bytes, with a NUL after the flag, so it is not an exact match.
  EXPECT_FALSE(started_minimised({"--minimize", "--minimizedd", std::string("--minimized\0", 12)}));
}

// ---- failures that end start-up ----

struct FatalCase {
  // The failure to arm; the test adds "do" and the error text.
  const char* name;
  Json fail;
};

class StartupDeathTest : public FreshShellTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(StartupDeathTest, FailedCreationEndsTheProcess) {
  // The threadsafe style runs the test again in a child process. children_inside puts that child's
  // folders inside this test's folder, which the parent removes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Json fail = GetParam().fail;
  fail["do"] = "fail";
  fail["error"] = "no desktop for you";
  world(fail);
  children_inside();
  // The failing setup step ends the process while start-up is still waited for.
  EXPECT_EXIT(
      {
        ShellTest::start();
        wait_for([] { return false; });
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no desktop for you");
}

// One case for each creation whose failure ends start-up: main, the tray's quit item (matched by
// id), the tray menu and the tray icon. The name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Creations, StartupDeathTest,
    ::testing::Values(FatalCase{"MainWindow", {{"op", "window.create"}}},
                      FatalCase{"TrayItem", {{"op", "menu.item"}, {"match", {{"id", "quit"}}}}},
                      FatalCase{"TrayMenu", {{"op", "menu.create"}}}, FatalCase{"TrayIcon", {{"op", "tray.create"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
