// The command bridge: how a page call reaches native code and how its
// answer goes back. The page side is the global `__SHELL_IPC__`.
#pragma once

#include "platform/types.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace plat {

// One-shot answer channel of a page call. Copies share the channel; the
// first resolve or reject wins. A call never answered is a dropped call:
// when the last copy goes, the sink gets (false, a discarded JSON value).
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Reply() = default;
  explicit Reply(Sink sink);
  void resolve(Json value) const;
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What the page sent as arguments: a JSON value (normally an object), or raw bytes.
struct IpcPayload {
  Json json = Json::object();
  std::optional<std::string> raw;
};

struct IpcCall {
  std::string invoke_key;     // the bridge key the page side sent
  std::string window_label;   // calling window
  std::string webview_label;  // calling web view
  std::string url;            // the calling page's URL
  std::string cmd;            // command name exactly as sent
  IpcPayload payload;
  Reply reply;
  std::any grants;            // what the permission check matched; handed on unread
};

// The per-run key that every genuine page call carries.
const std::string& invoke_key();

}  // namespace plat
