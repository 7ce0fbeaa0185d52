// The command bridge: how a page call reaches native code and how its
// answer goes back. The page side is the global `__SHELL_IPC__`.
#pragma once

#include "platform/types.hpp"

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Page arguments may nest arrays and objects this many levels deep, the
// argument object itself counted; the bridge hands deeper ones on unread,
// since copying or writing out a value recurses once per level.
inline constexpr size_t kMaxArgDepth = 128;

// What the page sent as arguments: a JSON value (normally an object), or raw bytes.
struct IpcPayload {
  Json json = Json::object();
  std::optional<std::string> raw;
  // Set when the bridge could not take the arguments (too deep): every read
  // of a page argument fails with this reason.
  std::optional<std::string> refused;
};

struct IpcCall {
  std::string invoke_key;     // the bridge key the page side sent
  std::string window_label;   // calling window
  std::string webview_label;  // calling web view
  std::string url;            // the calling page's URL
  // The calling document's origin as its web view serialises it, where the
  // web view knows it ("https://host[:port]"; an opaque one is another text).
  std::optional<std::string> origin;
  std::string cmd;            // command name exactly as sent
  IpcPayload payload;
  Reply reply;
  std::any grants;            // what the permission check matched; handed on unread
};

// Why arguments deeper than kMaxArgDepth are refused.
std::string too_deep_arguments();

// The rejection of a call whose handler threw: "command `NAME` failed: WHAT".
std::string handler_failure(std::string_view cmd, std::string_view what);

// The per-run key that every genuine page call carries.
const std::string& invoke_key();

}  // namespace plat
