// The installer waits where only the user can write, even when the
// temporary folder is shared and another user made a name there first.
// The tests run as root, so they can make folders that belong to another
// user (uid 65534, "nobody").
#include "update_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

class UpdatePrivateFolder : public UpdateTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
    UpdateTest::SetUp();
    // As /tmp is: every user may make names, only their own may they remove.
    ASSERT_EQ(::chmod(folder("temp").c_str(), 01777), 0);
  }

  // A folder of another user at `name` in the temporary folder, open to everyone.
  std::filesystem::path planted(const std::string& name, mode_t mode = 0777) const {
    const auto p = folder("temp") / name;
    EXPECT_EQ(::mkdir(p.c_str(), mode), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);  // past the umask
    EXPECT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
    return p;
  }

  static bool empty_folder(const std::filesystem::path& p) { return std::filesystem::is_empty(p); }

  // Owned by this user and writable by nobody else.
  static void expect_private(const std::filesystem::path& p) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_uid, ::geteuid()) << p;
    EXPECT_EQ(st.st_mode & 022, 0u) << p;
  }
};

TEST_F(UpdatePrivateFolder, AnotherUsersUpdateFolderIsNeverWrittenInto) {
  const auto theirs = planted("talven-hrms-update");
  start();
  offer("1.6.12", kInstaller);
  auto r = update_check_blocking(app());
  ASSERT_TRUE(r && *r) << (r ? "" : r.error());
  EXPECT_TRUE(empty_folder(theirs));
  const Upd s = status();
  ASSERT_TRUE(s.installer);
  EXPECT_EQ(read_file(*s.installer), kInstaller);
  // The installer's folder and the folders around it, up to the shared one.
  for (auto p = s.installer->parent_path(); p != folder("temp"); p = p.parent_path()) expect_private(p);
}

TEST_F(UpdatePrivateFolder, APrivateFolderThatIsNotTheUsersIsRefused) {
  const std::string name = "talven-hrms-" + std::to_string(::geteuid());
  const std::string at = (folder("temp") / name).string();
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> plant;  // the folder whose content must stay as it was
    std::string error;
  } cases[] = {
      {"another user's, open to all", [&] { return planted(name); }, "the folder " + at + " belongs to another user"},
      {"another user's, closed", [&] { return planted(name, 0700); }, "the folder " + at + " belongs to another user"},
      {"this user's, open to all",
       [&] {
         const auto p = folder("temp") / name;
         std::filesystem::create_directory(p);
         std::filesystem::permissions(p, std::filesystem::perms::all);
         return p;
       },
       "the folder " + at + " is open to other users"},
      {"a link to another user's folder",
       [&] {
         const auto target = planted("elsewhere");
         // The shell of the case before may still be making the folder
         // (its toast set-up thread): removed again until the link stands.
         std::error_code made, ec;
         for (int tries = 0; tries < 100; ++tries) {
           std::filesystem::create_directory_symlink(target, folder("temp") / name, made);
           if (!made) break;
           std::filesystem::remove_all(folder("temp") / name, ec);
         }
         EXPECT_FALSE(made) << made.message();
         return target;
       },
       "the folder " + at + " is a symbolic link"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(folder("temp") / name, ec);
    std::filesystem::remove_all(folder("temp") / "elsewhere", ec);
    const auto kept = c.plant();
    if (first) start();
    else restart();
    first = false;
    offer("1.6.12", kInstaller);
    server().clear_requests();
    auto r = update_check_blocking(app());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(status().state, "error");
    EXPECT_EQ(status().message, c.error);
    EXPECT_TRUE(server().requests().empty()) << "nothing is fetched without a place for it";
    EXPECT_TRUE(empty_folder(kept));
  }
}

}  // namespace
