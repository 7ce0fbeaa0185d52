// What the page side of the bridge posts through the browser's binding:
// {"id":N,"cmd":"...","key":"...","args":...}, all of it written by the page.
#pragma once

#include "platform/bridge.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::chromium {

// The largest call the page-side bridge posts: its JSON in UTF-8 bytes. The
// largest a VEZA page makes is a toast with the sender's avatar, a data URL
// of at most 400,000 Base64 bytes (a larger one shows no avatar), and its
// title, text and link; a typed text of remote input is far less. A larger
// call is refused in the page, and dropped unread here.
inline constexpr size_t kMaxCallBytes = size_t{1} << 20;
// The browser's event of a post within that: it writes each byte of the
// post as at most three (e as \u00e9), in a few hundred bytes of event.
inline constexpr size_t kMaxCallMessage = 3 * kMaxCallBytes + 4096;

struct PagePost {
  int64_t id = 0;  // the page's number for the call, echoed in the answer
  std::string cmd;
  std::string key;
  IpcPayload payload;  // refused when the arguments nest too deep
};

// Nothing when the text is not such a call, or longer than kMaxCallBytes
// (then not parsed at all): it is dropped and the page gets no answer. A post without a key (or with one that is no string) is read
// with an empty key, which the permission check drops as a wrong one.
std::optional<PagePost> read_post(std::string_view text);

// `text` with every escaped lone surrogate ("\ud800" as JSON.stringify
// writes it) turned into "\ufffd", as the browser turns a lone surrogate
// into U+FFFD when it converts text to UTF-8; the JSON reader refuses them.
std::string mend_lone_surrogates(std::string_view text);

}  // namespace plat::chromium
