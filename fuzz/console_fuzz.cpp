// The console's line reader (input: a session, one event a line) on a
// fresh desktop without an application, so every input starts from the
// same world. Every answer it writes is one JSON object.
#include "harness/harness.hpp"
#include "platform/sim/sim.hpp"

#include <mutex>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::sim::reset();
  std::istringstream in{std::string(fuzz::text(data, size))};
  std::mutex mu;
  plat::sim::console_read(in, [&mu](const std::string& line) {
    std::lock_guard lock(mu);
    const plat::Json j = plat::Json::parse(line, nullptr, false);
    fuzz::check(j.is_object(), "an answer that is not one JSON object", line);
  });
  return 0;
}
