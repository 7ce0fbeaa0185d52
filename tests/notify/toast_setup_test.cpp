// The toast-identity thread: the logo file, the two set-once cells, the
// six "reg" runs and the Start-menu PowerShell run, as the stand-ins
// received them.
#include "notify/toast_setup.hpp"

#include "notify_fixture.hpp"

#include <gtest/gtest.h>

namespace {

class ToastSetupTest : public NotifyTest {
 protected:
  std::filesystem::path logo() const { return private_temp() / "talven-hrms-logo.png"; }
};

TEST_F(ToastSetupTest, SixRegRunsInOrderThenReadyThenPowerShell) {
  start();
  wait_toast_setup();
  const std::string logo_text = logo().string();
  std::vector<std::vector<std::string>> want;
  // Three values per identity, base identity first, in exactly this order.
  for (const char* id : {"com.talven.veza", "com.talven.veza.alerts"})
    for (auto [name, data] : {std::pair<std::string, std::string>{"DisplayName", "TALVEN VEZA"},
                              {"IconUri", logo_text},
                              {"IconBackgroundColor", "0"}})
      want.push_back({"add", std::string("HKCU\\Software\\Classes\\AppUserModelId\\") + id, "/v", name, "/t",
                      "REG_SZ", "/d", data, "/f"});
  std::vector<std::vector<std::string>> got;
  // The recorded reg runs, in the order they were started.
  for (const auto& r : standin_runs("reg")) got.push_back(r.args);
  EXPECT_EQ(got, want);
  // Every run was waited for, without a console window.
  for (const auto& op : ops_with("process.start", "program", "reg")) {
    EXPECT_EQ(op["wait"], true);
    EXPECT_EQ(op["creation_flags"], 0x08000000);
  }
  // The logo file holds exactly the embedded PNG bytes.
  EXPECT_EQ(read_file(logo()), std::string(toast_logo_png()));
  ASSERT_TRUE(TOAST_ICON.get());
  // TOAST_ICON holds the logo's path once the file has been written.
  EXPECT_EQ(*TOAST_ICON.get(), logo_text);
  EXPECT_TRUE(TOAST_READY.is_set());
  auto ps = standin_runs("powershell");
  ASSERT_EQ(ps.size(), 1u);
  ASSERT_EQ(ps[0].args.size(), 6u);
  // These switches differ from the desktop shortcut's: a hidden window style instead of an
  // execution policy.
  EXPECT_EQ(std::vector<std::string>(ps[0].args.begin(), ps[0].args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command"}));
  EXPECT_EQ(ps[0].args[5], start_menu_icon_script(folder("app") / "talven-veza.exe"));
}

TEST_F(ToastSetupTest, LogoOfTheRightSizeIsTrustedOtherSizesRewritten) {
  // A file of the right size but different content is kept, so only the size is compared.
  const std::string same_size(toast_logo_png().size(), 'x');
  write_file(logo(), same_size);
  start();
  wait_toast_setup();
  EXPECT_EQ(read_file(logo()), same_size);
  // A wrong size makes the next setup run rewrite the file.
  write_file(logo(), "short");
  toast_icon_setup(app());
  EXPECT_EQ(read_file(logo()), std::string(toast_logo_png()));
}

TEST_F(ToastSetupTest, ALinkPlantedAtTheLogoIsReplacedNotWrittenThrough) {
  const auto victim = folder("victim.txt");
  write_file(victim, "someone else's file");
  std::filesystem::create_directories(logo().parent_path());
  // A link at the logo path points to another file that must stay untouched.
  std::filesystem::create_symlink(victim, logo());
  start();
  wait_toast_setup();
  EXPECT_EQ(read_file(victim), "someone else's file");
  EXPECT_FALSE(std::filesystem::is_symlink(logo()));
  EXPECT_EQ(read_file(logo()), std::string(toast_logo_png()));
  ASSERT_TRUE(TOAST_ICON.get());
  EXPECT_EQ(*TOAST_ICON.get(), logo().string());
  // No part file is left beside the logo.
  for (const auto& e : std::filesystem::directory_iterator(logo().parent_path()))
    EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
}

// A run cut off while writing the logo or an avatar left its ".part" file;
// the next start removes it, and only those of other processes.
TEST_F(ToastSetupTest, PartFilesOfEarlierRunsAreRemovedAtStart) {
  // Part files naming this process's pid are kept, since a write in progress may still own them.
  const std::string self = std::to_string(::getpid());
  // Removed: files named target.pid.six-characters.part whose pid is not this process.
  const std::vector<std::string> earlier = {"talven-hrms-logo.png.1.abcdef.part",
                                            "talven-av-0123456789abcdef.png.77.Zz09aB.part"};
  // Kept: this pid, a name without target and pid, one without a pid field, and a bare ".part".
  const std::vector<std::string> kept = {"talven-av-0123456789abcdef.png." + self + ".abcdef.part", "notes.part",
                                         "talven-hrms-logo.png.abcdef.part", ".part"};
  for (const auto& name : earlier) write_file(private_temp() / name, "half");
  for (const auto& name : kept) write_file(private_temp() / name, "half");
  // A directory matching the pattern is left alone; only files are removed.
  std::filesystem::create_directory(private_temp() / "a-folder.2.abcdef.part");
  start();
  wait_toast_setup();
  for (const auto& name : earlier) EXPECT_FALSE(std::filesystem::exists(private_temp() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(private_temp() / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(private_temp() / "a-folder.2.abcdef.part"));
  EXPECT_EQ(read_file(logo()), std::string(toast_logo_png()));
}

TEST_F(ToastSetupTest, LogoThatCannotBeWrittenStopsEverything) {
  // A directory at the logo path makes writing the logo fail.
  std::filesystem::create_directories(logo());  // a folder of that name
  skip_setup_wait();
  start();
  toast_icon_setup(app());  // beside the start-up thread, which meets the same folder
  EXPECT_FALSE(TOAST_ICON.is_set());
  EXPECT_FALSE(TOAST_READY.is_set());
  // With no logo, no reg run and no PowerShell run is started.
  EXPECT_TRUE(ops_with("process.start", "program", "reg").empty());
  EXPECT_TRUE(ops_with("process.start", "program", "powershell").empty());
}

TEST_F(ToastSetupTest, MissingRegStillMakesReadyAndMissingExeSkipsOnlyTheShortcut) {
  // Without the reg executable every reg run fails to start.
  std::filesystem::remove(folder("bin") / "reg");
  // The app is told it has no executable path.
  world({{"do", "exe"}, {"path", nullptr}});
  skip_setup_wait();
  start();
  // Past TOAST_READY the thread only looks for the executable and ends.
  ASSERT_TRUE(wait_for([] { return TOAST_READY.is_set(); }));
  // All six reg starts are still attempted although each one fails.
  EXPECT_EQ(ops_with("process.start", "program", "reg").size(), 6u);
  EXPECT_TRUE(TOAST_ICON.is_set());
  plat::sim::settle();
  // Without an executable path the Start-menu PowerShell run is skipped.
  EXPECT_TRUE(ops_with("process.start", "program", "powershell").empty());
}

// Quotes PowerShell reads as single quotes are doubled in the script; the
// stand-in receives them as one argument, exactly.
TEST(StartMenuIconScript, QuotesDoubledInsideItsString) {
  struct Case {
    std::string exe, shown;
  };
  // The ASCII apostrophe, U+2019, U+2018, U+201A and U+201B are all doubled.
  const Case cases[] = {
      {"/opt/It's Tools/talven-veza.exe", "/opt/It''s Tools/talven-veza.exe"},
      {"/opt/Bob\u2019s/talven-veza.exe", "/opt/Bob\u2019\u2019s/talven-veza.exe"},
      {"/opt/\u2018a\u201a\u201bb/x", "/opt/\u2018\u2018a\u201a\u201a\u201b\u201bb/x"},
      {"/opt/\u201cq\u201d/x", "/opt/\u201cq\u201d/x"},  // double quotes are not string ends there
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_menu_icon_script(c.exe),
              "$l=Join-Path ([Environment]::GetFolderPath('Programs')) 'TALVEN VEZA.lnk'; if (Test-Path $l) { "
              "$s=New-Object -ComObject WScript.Shell; $k=$s.CreateShortcut($l); if (-not $k.IconLocation -or "
              "$k.IconLocation -like ',*') { $k.IconLocation='" +
                  c.shown + ",0'; $k.Save() } }");
}

TEST_F(ToastSetupTest, ApostropheFolderReachesPowerShellDoubled) {
  const auto exe = folder("It's Tools") / "talven-veza.exe";
  world({{"do", "exe"}, {"path", exe.string()}});
  start();
  wait_toast_setup();
  auto ps = standin_runs("powershell");
  ASSERT_EQ(ps.size(), 1u);
  const std::string& script = ps[0].args.at(5);
  // The folder appears with its apostrophe doubled, followed by the icon index ",0".
  const std::string doubled = folder("It''s Tools").string() + "/talven-veza.exe,0'";
  EXPECT_NE(script.find("$k.IconLocation='" + doubled), std::string::npos) << script;
}

}  // namespace
