// A page call's event, Runtime.bindingCalled, as the DevTools reader routes
// it: the few fields that say which document called, read without reading
// the payload, which is handed on as the browser wrote it. Its cost on the
// reader does not grow with what the page sent; the payload is read later,
// in the calling document's turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::chromium {

struct CallEvent {
  std::string session;  // empty when the event has none
  std::string name;     // the binding's
  int64_t context = 0;  // the browser's number of the calling context
  // The payload as a JSON string token, quotes and escapes included.
  std::string_view payload;
};

// Nothing when the text is not such an event written as the browser
// writes one: an object whose method is Runtime.bindingCalled, with a
// params object holding the payload string once and an integer
// executionContextId, and no escape in a member name of either object.
// `payload` points into `text`.
std::optional<CallEvent> read_call_event(std::string_view text);

// The text of a JSON string token; nothing when the token is none.
std::optional<std::string> string_token_text(std::string_view token);

// The call's number, read from the payload's token as the page-side bridge
// writes every call, {"id":N,...: nothing for a payload that begins
// otherwise. Enough to refuse a call without reading it.
std::optional<int64_t> leading_call_id(std::string_view token);

}  // namespace plat::chromium
