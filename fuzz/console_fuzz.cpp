// The console's line reader (input: a session, one event a line) on a
// fresh desktop without an application, so every input starts from the
// same world. Every answer it writes is one JSON object, and a line that
// holds a NUL byte is refused as a whole, never read up to the byte.
#include "harness/harness.hpp"
#include "platform/sim/sim.hpp"

#include <mutex>
#include <sstream>
#include <string>

namespace {

// The lines as the reader takes them, and those that hold a NUL byte.
size_t lines_with_nul(std::string_view text) {
  size_t n = 0;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) n += line.find('\0') != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::sim::reset();
  const std::string_view text = fuzz::text(data, size);
  std::istringstream in{std::string(text)};
  std::mutex mu;
  size_t refused_with_nul = 0;
  plat::sim::console_read(in, [&](const std::string& line) {
    std::lock_guard lock(mu);
    const plat::Json j = plat::Json::parse(line, nullptr, false);
    fuzz::check(j.is_object(), "an answer that is not one JSON object", line);
    const auto bad = j.find("line");
    if (bad != j.end() && bad->is_string() && bad->get_ref<const std::string&>().find('\0') != std::string::npos)
      ++refused_with_nul;
  });
  std::lock_guard lock(mu);
  fuzz::check(refused_with_nul == lines_with_nul(text), "a line with a NUL byte that was not refused as a whole");
  return 0;
}
