// A bare application on the simulated desktop with the window `main`; its
// loop runs on a thread of its own while the test drives it. The gate hands
// module commands to the platform's modules and the rest to the command
// hook, dropping calls that lack the run's key, as the permission check does.
#pragma once

#include "platform/app.hpp"
#include "platform/sim/sim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

class BareApp : public ::testing::Test {
 protected:
  using Json = plat::Json;

  void SetUp() override { plat::sim::reset(); }
  void TearDown() override { stop(); }

  void start() {
    builder_.notification().opener().setup([](const plat::App& app) -> plat::Status {
      plat::WindowOptions o;
      o.label = "main";
      o.url = "https://example.test/";
      auto w = app.create_window(o);
      return w ? plat::Status() : plat::Status::fail(w.error());
    });
    loop_ = std::thread([this] { result_ = builder_.run(gate_); });
    ASSERT_TRUE(plat::sim::wait_until([] {
      auto a = plat::sim::running();
      return a && a->window("main").has_value();
    }));
    plat::sim::clear_ops();
  }
  void stop() {
    if (!loop_.joinable()) return;
    if (auto app = plat::sim::running()) app->exit(0);
    loop_.join();
  }

  // A call from `main`; {"ok":..,"value"/"error":..}, null when dropped.
  static Json call(const std::string& cmd, Json args) {
    Json e = {{"cmd", cmd}, {"window", "main"}, {"url", "https://example.test/"}};
    e["args"] = std::move(args);
    auto r = plat::sim::invoke_wait(e);
    return r ? *r : Json("no answer");
  }

  plat::Builder builder_;
  plat::CallGate gate_ = [](const plat::App& app, plat::IpcCall&& call) {
    if (call.invoke_key != plat::invoke_key()) return;
    const std::string_view prefix = "plugin:";
    if (call.cmd.starts_with(prefix)) {
      const std::string rest = call.cmd.substr(prefix.size());
      const size_t bar = rest.find('|');
      const std::string module = rest.substr(0, bar);
      const std::string command = bar == std::string::npos ? "" : rest.substr(bar + 1);
      if (!app.module_command(module, command, call)) call.reply.reject("Command " + command + " not found");
    } else if (!app.dispatch(call)) {
      call.reply.reject("Command " + call.cmd + " not found");
    }
  };
  std::thread loop_;
  std::optional<plat::Result<int>> result_;
};
