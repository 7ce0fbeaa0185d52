// The shell's own small files against whatever stands at their names: read
// only as small regular files, written whole (never in place, never through
// a link), and a marker present by its name alone.
#include "shell_support.hpp"

#include "file_size_limit.hpp"
#include "marker.hpp"
#include "update/status.hpp"
#include "zoom.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Json = plat::Json;

// Bytes this process has read so far through the system's read calls.
uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Ends the test run with a message when the shell is still stuck at the
// end of a generous wait: a start that hangs on a pipe, or reads a device
// without end, is reported instead of holding the run (or the machine's
// memory) until the run's own timeout.
class StuckGuard {
 public:
  explicit StuckGuard(std::string what) : what_(std::move(what)), thread_([this] { watch(); }) {}
  ~StuckGuard() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; })) return;
    std::fprintf(stderr, "the shell is stuck on %s\n", what_.c_str());
    std::_Exit(1);
  }
  std::string what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Standing {
  const char* name;
  std::function<void(const fs::path&)> make;
  fs::file_type type;  // what is still there afterwards (seen without following a link)
};

const Standing kStanding[] = {
    {"Directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, fs::file_type::directory},
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
    {"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
    {"LargeSparseFile",
     [](const fs::path& p) {
       std::ofstream(p) << "1.5";
       fs::resize_file(p, uint64_t{256} << 20);  // 256 MiB that take no room on the disk
     },
     fs::file_type::regular},
};

struct NameCase {
  const char* file;
  const Standing* standing;
};

class WhatStandsAtTheName : public FreshShellTest, public ::testing::WithParamInterface<NameCase> {};

// Each start and every application information read the file: the shell
// starts, counts it as missing and reads next to nothing of it.
TEST_P(WhatStandsAtTheName, CountsAsMissingAndTheShellGoesOn) {
  const fs::path path = app_data() / GetParam().file;
  fs::create_directories(app_data());
  GetParam().standing->make(path);
  const StuckGuard guard(std::string(GetParam().file) + " (" + GetParam().standing->name + ")");
  const uint64_t before = bytes_read();
  start();
  for (int i = 0; i < 5; ++i) {
    Json r = invoke("talven_app_info");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["value"]["update"]["attempts"], 0);
  }
  EXPECT_EQ(saved_zoom(app()), std::nullopt);
  EXPECT_EQ(upd_tries(app()), (std::pair<std::string, uint32_t>{"", 0}));
  EXPECT_LT(bytes_read() - before, uint64_t{1} << 20) << "the file was read";
  EXPECT_TRUE(ops("webview.set_zoom").empty());
  EXPECT_EQ(fs::symlink_status(path).type(), GetParam().standing->type) << "left as it was";
}

std::vector<NameCase> name_cases() {
  std::vector<NameCase> out;
  for (const char* file : {"zoom.txt", "update-tries"})
    for (const Standing& s : kStanding) out.push_back({file, &s});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, WhatStandsAtTheName, ::testing::ValuesIn(name_cases()), [](const auto& info) {
  std::string file = info.param.file;
  std::erase_if(file, [](char c) { return c == '.' || c == '-'; });
  return file + info.param.standing->name;
});

TEST(ReadOwnFile, TakesSmallRegularFilesOnly) {
  const fs::path dir = fs::temp_directory_path() / ("veza-own-file-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  EXPECT_EQ(read_own_file(put("empty", "")), "");
  EXPECT_EQ(read_own_file(put("bound", std::string(kOwnFileMaxBytes, 'x'))), std::string(kOwnFileMaxBytes, 'x'));
  EXPECT_EQ(read_own_file(put("longer", std::string(kOwnFileMaxBytes + 1, 'x'))), std::nullopt);
  fs::create_symlink(dir / "bound", dir / "link");
  EXPECT_EQ(read_own_file(dir / "link"), std::string(kOwnFileMaxBytes, 'x')) << "a link to a small file is read";
  EXPECT_EQ(read_own_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_own_file("/dev/null"), std::nullopt);
  fs::remove_all(dir);
}

// ---- writing ----

class OwnFileWrites : public FreshShellTest {
 protected:
  static void zoom(double f) { world({{"do", "zoom"}, {"window", "main"}, {"factor", f}}); }
  std::set<std::string> app_data_names() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(app_data())) out.insert(e.path().filename().string());
    return out;
  }
};

// A write that the disk cuts short (or the process's end) leaves the saved
// factor whole: the next start restores it.
TEST_F(OwnFileWrites, ACutWriteLeavesTheSavedZoom) {
  write_file(app_data() / "zoom.txt", "1.2500");
  write_file(app_data() / "zoom.txt.4194000.a1B2c3.part", "1.");  // cut off by an earlier run's end
  start();
  EXPECT_FALSE(fs::exists(app_data() / "zoom.txt.4194000.a1B2c3.part")) << "the earlier part is removed";
  const auto before = app_data_names();
  for (rlim_t room : {0, 2}) {
    {
      const FileSizeLimit full_disk(room);
      zoom(1.5);
    }
    EXPECT_EQ(read_file(app_data() / "zoom.txt"), "1.2500") << room;
    EXPECT_EQ(app_data_names(), before) << "nothing is left beside it";
  }
  restart();
  EXPECT_EQ(ops("webview.set_zoom").back()["factor"], 1.25);
  zoom(1.5);
  EXPECT_EQ(read_file(app_data() / "zoom.txt"), "1.5000");
}

TEST_F(OwnFileWrites, ALinkAtTheZoomFileIsReplacedNotWrittenThrough) {
  const fs::path victim = folder("downloads") / "notes.txt";
  write_file(victim, "keep me");
  fs::create_directories(app_data());
  fs::create_symlink(victim, app_data() / "zoom.txt");
  start();
  zoom(1.5);
  EXPECT_FALSE(fs::is_symlink(app_data() / "zoom.txt"));
  EXPECT_EQ(read_file(app_data() / "zoom.txt"), "1.5000");
  EXPECT_EQ(read_file(victim), "keep me");
}

// A marker is its name: a link there, even one that leads nowhere, says the
// thing was done; nothing is written through it.
TEST_F(OwnFileWrites, AMarkerIsItsNameNotWhatALinkPointsTo) {
  fs::create_directories(app_data());
  const std::vector<std::string> markers = {"autostart-default", "tray-tip-shown", "desktop-shortcut-1.6.11"};
  for (const std::string& m : markers) fs::create_symlink(folder("nowhere") / m, app_data() / m);
  start();
  EXPECT_TRUE(ops("autostart.enable").empty());
  world({{"do", "close"}, {"window", "main"}});
  plat::sim::settle();
  EXPECT_TRUE(ops("notification.show").empty()) << "the tray notice counts as shown";
  for (auto& op : ops("process.start"))
    EXPECT_EQ(op.dump().find("GetFolderPath('Desktop')"), std::string::npos) << "the desktop shortcut is made again";
  for (const std::string& m : markers) {
    EXPECT_TRUE(fs::is_symlink(app_data() / m)) << m;
    EXPECT_FALSE(fs::exists(folder("nowhere") / m)) << m << ": created through the link";
  }
}

}  // namespace
