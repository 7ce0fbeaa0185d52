// The shell started fresh for the toast, badge, download and shortcut
// tests, with the toast cells and the badge count of the last run reset,
// and recording stand-ins for "reg", "powershell" and "powershell.exe"
// first on the PATH.
#pragma once

#include "notify/badge.hpp"
#include "notify/toast_cells.hpp"
#include "shell/shell_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// One run of a stand-in: the name it was started by and its arguments.
struct StandinRun {
  std::string program;
  std::vector<std::string> args;
};

class NotifyTest : public FreshShellTest {
 protected:
  void SetUp() override {
    FreshShellTest::SetUp();
    TOAST_ICON.forget();
    TOAST_READY.forget();
    LAST_BADGE.exchange(0xFFFFFFFFu);
    runs_ = folder("standin-runs");
    std::filesystem::create_directories(runs_);
    make_standins();
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", ((folder("bin")).string() + ":" + old_path_).c_str(), 1);
  }

  void TearDown() override {
    if (starts_ > 0 && wait_setup_) wait_toast_setup();
    FreshShellTest::TearDown();
    ::setenv("PATH", old_path_.c_str(), 1);
  }

  void start(std::vector<std::string> args = {"talven-veza"}) {
    ++starts_;
    FreshShellTest::start(std::move(args));
  }

  // The next run starts once this one's toast-identity thread is done.
  void restart(std::vector<std::string> args = {"talven-veza"}) {
    wait_toast_setup();
    ++starts_;
    FreshShellTest::restart(std::move(args));
  }

  // For a test whose toast-identity thread stops before PowerShell.
  void skip_setup_wait() { wait_setup_ = false; }

  // The toast-identity thread has passed its last use of the toast cells
  // once it asked for the Start-menu PowerShell run; with the stand-in
  // there, its run has ended when it wrote what it received.
  void wait_toast_setup() {
    EXPECT_TRUE(wait_for([this] {
      return ops_with("process.start", "program", "powershell").size() >= starts_ &&
             standin_runs("powershell").size() >= starts_;
    })) << "the toast-identity thread did not finish";
  }

  // Every stand-in run so far, in the order they started.
  std::vector<StandinRun> standin_runs(const std::string& program = "") const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(runs_, ec))
      if (e.path().extension() == ".run") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<StandinRun> out;
    for (const auto& f : files) {
      auto text = read_file(f);
      if (!text) continue;
      std::vector<std::string> fields;
      size_t at = 0;
      for (size_t nul; (nul = text->find('\0', at)) != std::string::npos; at = nul + 1)
        fields.push_back(text->substr(at, nul - at));
      if (fields.empty()) continue;
      StandinRun run{fields[0], {fields.begin() + 1, fields.end()}};
      if (program.empty() || run.program == program) out.push_back(std::move(run));
    }
    return out;
  }

  static std::vector<Json> ops_with(const std::string& op, const std::string& key, const std::string& value) {
    std::vector<Json> out;
    for (auto& j : plat::sim::ops_named(op))
      if (j.contains(key) && j[key] == value) out.push_back(j);
    return out;
  }

  static std::string host(const std::string& path) { return std::string("https://") + VEZA_HOST + path; }

 private:
  // Each run writes its name and arguments, each ended by a NUL byte, to a
  // file of its own named by its start time; the file appears when whole.
  void make_standins() {
    const std::filesystem::path bin = folder("bin");
    std::filesystem::create_directories(bin);
    const std::string script =
        "#!/bin/sh\n"
        "f=\"" + runs_.string() + "/$(date +%s%N)-$$\"\n"
        "printf '%s\\0' \"$(basename \"$0\")\" \"$@\" > \"$f.part\"\n"
        "mv \"$f.part\" \"$f.run\"\n";
    for (const char* name : {"reg", "powershell", "powershell.exe"}) {
      write_file(bin / name, script);
      std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
  }

  std::filesystem::path runs_;
  std::string old_path_;
  size_t starts_ = 0;
  bool wait_setup_ = true;
};
