// The installer changed by another process while the shell reads it: cut
// short during the check's signature test, or replaced during the
// installation's. The shell runs in this process, so the moment it holds
// the installer open is seen in /proc/self/fd.
#include "update/install.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

namespace {

// Large enough that its test lasts well past the moment it is seen open.
constexpr size_t kLargeInstaller = size_t{64} << 20;

class UpdateFileChange : public UpdateTest {
 protected:
  std::filesystem::path installer() const { return update_dir() / "TALVEN-VEZA-Setup-1.6.12.exe"; }

  // Waits until a descriptor of this process names `path`, or `done` is ready.
  template <class T>
  static bool seen_open(const std::filesystem::path& path, const std::future<T>& done) {
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      if (names_open(path)) return true;
    return names_open(path);
  }
  static bool names_open(const std::filesystem::path& path) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code gone;
      if (std::filesystem::read_symlink(it->path(), gone) == path) return true;
    }
    return false;
  }

  // Waits until a descriptor of this process names `path`.
  static bool wait_open(const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (names_open(path)) return true;
      std::this_thread::yield();
    }
    return false;
  }
};

TEST_F(UpdateFileChange, AnInstallerCutShortDuringTheCheckFailsAndTheShellAnswers) {
  start();
  // On a busy machine the check may end before this thread sees the file
  // open: it then runs again, for the next version.
  for (int minor = 12; minor < 17; ++minor) {
    const std::string version = "1.6." + std::to_string(minor);
    const auto file = update_dir() / ("TALVEN-VEZA-Setup-" + version + ".exe");
    offer(version, std::string(kLargeInstaller, 'x'));
    auto check = std::async(std::launch::async, [this] { return update_check_blocking(app()); });
    if (!seen_open(file, check)) {
      (void)check.get();
      continue;
    }
    ASSERT_EQ(std::system(("truncate -s 1M '" + file.string() + "'").c_str()), 0);
    auto r = check.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the file changed size while it was read (67108864 bytes, then ")) << r.error();
    EXPECT_EQ(status().state, "error");
    EXPECT_EQ(status().message, r.error());
    // The shell is alive and tells the page.
    const Json info = invoke("talven_app_info");
    ASSERT_EQ(info["ok"], true) << info.dump();
    EXPECT_EQ(info["value"]["update"]["error"], r.error());
    return;
  }
  FAIL() << "no check was seen holding its installer open";
}

TEST_F(UpdateFileChange, AnInstallerReplacedDuringTheInstallationsTestIsNotWhatStarts) {
  start();
  const auto record = folder("downloads") / "installer-args";
  // The script ends before its padding, which only makes its test last.
  std::string verified = installer_script(record) + "exit 0\n#";
  verified.resize(kLargeInstaller, 'x');
  offer("1.6.12", verified);
  auto r = update_check_blocking(app());
  ASSERT_TRUE(r && *r) << (r ? "" : r.error());

  auto install = std::async(std::launch::async, [this] { return update_install(app(), true); });
  ASSERT_TRUE(wait_open(installer()));
  // Another program takes the installer's name while its test runs.
  const auto swapped = update_dir() / "swapped";
  write_file(swapped, "#!/bin/sh\necho swapped > '" + record.string() + "'\n");
  std::filesystem::permissions(swapped, std::filesystem::perms::owner_all);
  std::filesystem::rename(swapped, installer());
  const plat::Status s = install.get();
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(record); }));
  EXPECT_EQ(read_file(record), "/S\n/R\n");
}

}  // namespace
