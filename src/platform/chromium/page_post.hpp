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

// Nothing when the text is not such a call: it is dropped and the page gets
// no answer. A post without a key (or with one that is no string) is read
// with an empty key, which the permission check drops as a wrong one.
std::optional<PagePost> read_post(std::string_view text);

// `text` with every escaped lone surrogate ("\ud800" as JSON.stringify
// writes it) turned into "\ufffd", as the browser turns a lone surrogate
// into U+FFFD when it converts text to UTF-8; the JSON reader refuses them.
std::string mend_lone_surrogates(std::string_view text);

}  // namespace plat::chromium
