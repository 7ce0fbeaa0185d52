// A fake browser on the other end of the engine's DevTools pipe (a socket
// pair): it answers every command (the page target is "T", its session
// "S"), keeps the methods of those it was sent, and sends what a test gives it.
#pragma once

#include "platform/chromium/devtools.hpp"
#include "platform/types.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace devtools_test {

using plat::Json;

class FakeBrowser {
 public:
  explicit FakeBrowser(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~FakeBrowser() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  void send(const std::string& text) {
    std::lock_guard lock(write_mu_);
    const std::string framed = text + std::string(1, '\0');
    for (size_t at = 0; at < framed.size();) {
      const ssize_t n = ::write(fd_, framed.data() + at, framed.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  bool sent_command(const std::string& method, const std::string& param) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return commands_.contains(method + " " + param); });
  }

 private:
  void run() {
    plat::devtools::Framer framer(plat::devtools::kMaxMessage);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      framer.feed(std::string_view(buf, static_cast<size_t>(n)), [&](std::string_view m) { answer(m); });
    }
  }
  void answer(std::string_view message) {
    const Json command = Json::parse(message, nullptr, false);
    if (!command.is_object() || !command.contains("id")) return;
    const std::string method = command.value("method", "");
    Json result = Json::object();
    if (method == "Target.createTarget") result["targetId"] = "T";
    if (method == "Target.attachToTarget") result["sessionId"] = "S";
    {
      std::lock_guard lock(mu_);
      commands_.insert(method + " " + command["params"].value("targetId", ""));
      cv_.notify_all();
    }
    send(Json{{"id", command["id"]}, {"result", result}}.dump());
  }
  int fd_;
  std::mutex write_mu_, mu_;
  std::condition_variable cv_;
  std::set<std::string> commands_;
  std::thread thread_;
};

}  // namespace devtools_test
