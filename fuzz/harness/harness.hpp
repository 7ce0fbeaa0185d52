// What every fuzz target shares: the input read as lines, a failed
// property that libFuzzer keeps as a crash, and a bare application on the
// simulated desktop for targets that need one.
#pragma once

#include "platform/app.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

std::string_view text(const uint8_t* data, size_t size);

// At most `n` pieces: the first lines, each without its "\n", and then the
// rest of the text as the last piece (which may hold more lines). Seed
// files stay readable that way.
std::vector<std::string_view> fields(std::string_view text, size_t n);

// Reports the broken property on standard error and aborts, so that
// libFuzzer saves the input.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});
inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// UTF-8 read as the Encoding Standard reads it: each maximal invalid piece
// becomes one U+FFFD. `utf8_encode` writes code points back.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
// The text a JSON string literal at `pos` stands for, when it is one that
// also stays a single line of script (no raw control character, U+2028 or
// U+2029, only UTF-8, no lone surrogate escape); moves `pos` past it.
std::optional<std::string> js_string(std::string_view s, size_t& pos);

// Starts a bare application on the simulated desktop, its loop on a
// thread of its own, with `setup` as its setup step and `gate` in front of
// its commands; it runs until the process ends. One per process: later
// calls return the running one.
plat::App sim_app(std::function<plat::Status(const plat::App&)> setup, plat::CallGate gate = nullptr);

}  // namespace fuzz
