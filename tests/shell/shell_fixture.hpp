// Runs the real start-up (services, hooks, context, event loop, setup
// step) on the simulated desktop, with the user's folders in a fresh
// temporary directory, and stops it at the end of the test.
#pragma once

#include "entry.hpp"
#include "platform/sim/sim.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

class ShellTest : public ::testing::Test {
 protected:
  using Json = plat::Json;

  void SetUp() override {
    plat::sim::reset();
    std::random_device rd;
    // A death test's child runs SetUp again but ends without TearDown: its
    // folders go inside the parent's (see `children_inside`), which the
    // parent removes.
    const char* parent = std::getenv(kParentRoot);
    const std::filesystem::path base = parent && *parent ? std::filesystem::path(parent)
                                                         : std::filesystem::temp_directory_path();
    root_ = base / ("veza-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    for (const char* f : {"roaming", "temp", "downloads", "desktop"}) {
      std::filesystem::create_directories(root_ / f);
      world({{"do", "folder"}, {"name", f}, {"path", (root_ / f).string()}});
    }
    world({{"do", "exe"}, {"path", (root_ / "app" / "talven-veza.exe").string()}});
  }

  void TearDown() override {
    stop();
    ::unsetenv(kParentRoot);
    // A child the shell started without waiting (an installer script) may
    // still write into the folder while it is removed: removed again until
    // it is gone; once it is, such a write finds no folder to land in.
    for (int tries = 0; tries < 100; ++tries) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
      if (!std::filesystem::exists(root_, ec)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Before a death test: the child process makes its folders in this test's
  // folder. Call it while no thread of the shell runs (it sets a variable of
  // the environment).
  void children_inside() const { ::setenv(kParentRoot, root_.c_str(), 1); }

  // Starts the shell with the given command line (program path first).
  void start(std::vector<std::string> args = {"talven-veza"}) {
    Json list = args;
    world({{"do", "args"}, {"list", list}});
    auto done = std::make_shared<std::promise<plat::Result<int>>>();
    exit_ = done->get_future().share();
    loop_ = std::thread([done] {
      plat::Builder builder = shell_builder();
      done->set_value(run_shell(builder, context()));
    });
    // The setup step runs before the loop takes its first job, so one
    // settled round trip means start-up is complete.
    ASSERT_TRUE(wait_for([] { return plat::sim::running().has_value(); })) << "the shell did not start";
    plat::sim::settle();
  }

  // Asks the running shell to exit (if it still runs) and waits for its end.
  void stop() {
    if (!loop_.joinable()) return;
    if (auto app = plat::sim::running()) app->exit(0);
    loop_.join();
  }

  // The exit code once the shell has ended by itself (nullopt while it runs).
  std::optional<int> exit_code(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    if (!exit_.valid() || exit_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    auto r = exit_.get();
    if (!r) return -1;
    return *r;
  }

  static constexpr const char* kParentRoot = "VEZA_TEST_PARENT_ROOT";

  static const ctx::ContextRef& context() {
    static const ctx::ContextRef c = build_context();
    return c;
  }

  plat::App app() const { return *plat::sim::running(); }

  static Json world(const Json& event) { return plat::sim::drive(event); }

  // A page call; {"ok":..,"value"/"error":..}, or null when dropped.
  static Json invoke(const std::string& cmd, Json args = Json::object(), const std::string& window = "main",
                     std::string url = "") {
    if (url.empty()) url = std::string("https://") + VEZA_HOST + "/employee-dashboard";
    auto r = plat::sim::invoke_wait({{"window", window}, {"url", url}, {"cmd", cmd}, {"args", args}});
    return r ? *r : Json("no answer");
  }

  static bool wait_for(const std::function<bool()>& pred) { return plat::sim::wait_until(pred); }

  // The recorded operations named `op` (optionally only those for `label`).
  static std::vector<Json> ops(const std::string& op, const std::string& label = "") {
    std::vector<Json> out;
    for (auto& j : plat::sim::ops_named(op))
      if (label.empty() || j.value("label", "") == label) out.push_back(j);
    return out;
  }

  std::filesystem::path folder(const std::string& name) const { return root_ / name; }
  // The user's own folder in the temporary folder (installer, toast images),
  // made as the program makes it when a test writes there first.
  std::filesystem::path private_temp() const {
    const auto p = folder("temp") / ("talven-hrms-" + std::to_string(::geteuid()));
    ::mkdir(p.c_str(), 0700);
    return p;
  }
  std::filesystem::path app_data() const { return root_ / "roaming" / "com.talven.veza"; }

  static void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path root_;
  std::thread loop_;
  std::shared_future<plat::Result<int>> exit_;
};
