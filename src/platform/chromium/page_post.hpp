// What the page side of the bridge posts through the browser's binding:
// {"id":N,"cmd":"...","key":"...","args":...}, all of it written by the page.
#pragma once

#include "platform/bridge.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::chromium {

struct PagePost {
  int64_t id = 0;  // the page's number for the call, echoed in the answer
  std::string cmd;
  std::string key;
  IpcPayload payload;  // refused when the arguments nest too deep
};

// Nothing when the text is not such a call: it is dropped and the page gets no answer.
std::optional<PagePost> read_post(std::string_view text);

}  // namespace plat::chromium
