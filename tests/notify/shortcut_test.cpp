// The desktop shortcut: the version marker, the one PowerShell run per
// version, and the script with the executable's quotes doubled.
#include "shortcut.hpp"

#include "notify_fixture.hpp"

#include <gtest/gtest.h>

namespace {

class ShortcutTest : public NotifyTest {
 protected:
  // The marker's name carries the version, so a marker left by another version does not count.
  std::filesystem::path version_marker() const { return app_data() / "desktop-shortcut-1.6.11"; }

  // Waits for the shortcut thread's PowerShell run to have ended.
  std::vector<StandinRun> shortcut_runs(size_t want) {
    // A timeout is recorded through EXPECT, but whatever runs exist are still returned, so callers
    // check the size themselves.
    EXPECT_TRUE(wait_for([&] { return standin_runs("powershell.exe").size() >= want; }));
    return standin_runs("powershell.exe");
  }
};

TEST_F(ShortcutTest, FirstStartOfAVersionRunsPowerShellOnceSecondDoesNot) {
  start();
  auto runs = shortcut_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  // Five switches followed by the whole script as a single sixth argument.
  ASSERT_EQ(runs[0].args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(runs[0].args.begin(), runs[0].args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  // The script is built from the executable's path in the "app" folder.
  EXPECT_EQ(runs[0].args[5], desktop_shortcut_script(folder("app") / "talven-veza.exe"));
  EXPECT_EQ(read_file(version_marker()), "1");
  auto op = ops_with("process.start", "program", "powershell.exe");
  ASSERT_EQ(op.size(), 1u);
  // The process is started with these creation flags and waited for until it ends.
  EXPECT_EQ(op[0]["creation_flags"], 0x08000000);
  EXPECT_EQ(op[0]["wait"], true);

  // After the restart the marker for this version is already present, so no second PowerShell
  // start may be recorded.
  restart();
  wait_toast_setup();
  // Settling first gives any late work from the shortcut thread time to appear before the count is
  // taken.
  plat::sim::settle();
  EXPECT_EQ(ops_with("process.start", "program", "powershell.exe").size(), 1u);
  EXPECT_EQ(standin_runs("powershell.exe").size(), 1u);
}

TEST_F(ShortcutTest, MarkerIsPerVersion) {
  // Only an older version's marker exists, so this version still runs PowerShell.
  write_file(app_data() / "desktop-shortcut-1.6.10", "1");
  start();
  EXPECT_EQ(shortcut_runs(1).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(version_marker()));
}

TEST_F(ShortcutTest, MarkerIsWrittenEvenWhenPowerShellIsMissing) {
  // With the executable gone the start fails, yet it is still attempted and the marker is written,
  // so the run is not repeated on each start.
  std::filesystem::remove(folder("bin") / "powershell.exe");
  start();
  ASSERT_TRUE(wait_for([] { return !NotifyTest::ops_with("process.start", "program", "powershell.exe").empty(); }));
  EXPECT_TRUE(ops_with("process.start", "program", "powershell.exe")[0].contains("creation_flags"));
  EXPECT_EQ(read_file(version_marker()), "1");
}

TEST_F(ShortcutTest, NoAppDataFolderNoMarkerNoShortcut) {
  // With no roaming folder there is nowhere to put the marker, and no PowerShell start happens at
  // all.
  world({{"do", "folder"}, {"name", "roaming"}, {"path", nullptr}});
  start();
  wait_toast_setup();
  plat::sim::settle();
  EXPECT_TRUE(ops_with("process.start", "program", "powershell.exe").empty());
}

// The saved shortcut must name the folder exactly, so each quote that
// PowerShell would end the string at is doubled, and only those.
TEST_F(ShortcutTest, QuotedFolderNamesReachPowerShellDoubled) {
  struct Case {
    std::string folder, doubled;
  };
  // The ASCII apostrophe and U+2019 are both doubled.
  const Case cases[] = {{"It's Tools", "It''s Tools"}, {"Bob\u2019s", "Bob\u2019\u2019s"}};
  for (const auto& c : cases) {
    const std::string script = desktop_shortcut_script("/opt/" + c.folder + "/talven-veza.exe");
    const std::string exe = "/opt/" + c.doubled + "/talven-veza.exe";
    EXPECT_EQ(script,
              "$d=[Environment]::GetFolderPath('Desktop'); $l=Join-Path $d 'TALVEN VEZA.lnk'; "
              "if(-not (Test-Path -LiteralPath $l)){ $s=(New-Object -ComObject WScript.Shell).CreateShortcut($l); "
              "$s.TargetPath='" + exe + "'; $s.WorkingDirectory='/opt/" + c.doubled + "'; $s.IconLocation='" + exe +
                  ",0'; $s.Description='TALVEN VEZA'; $s.Save() }");
  }
  // A bare file name has no folder part, so the working directory becomes an empty quoted string.
  EXPECT_NE(desktop_shortcut_script("talven-veza.exe").find("$s.WorkingDirectory=''"), std::string::npos);

  // End to end: the stand-in gets the doubled text as one argument.
  const auto exe = folder("It's Tools") / "talven-veza.exe";
  // Moves the executable under a folder with an apostrophe for the end-to-end check.
  world({{"do", "exe"}, {"path", exe.string()}});
  start();
  auto runs = shortcut_runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].args.at(5).find("$s.WorkingDirectory='" + folder("It''s Tools").string() + "'"),
            std::string::npos);
}

}  // namespace
