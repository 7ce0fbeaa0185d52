// The update-tries file as it may be found (input: the file's bytes).
// Beyond no crash: bytes that are not UTF-8 read as ("", 0); the count is
// what follows the last bar; and what the installation writes (version
// "|" count) reads back as that try, for the version of the input's first
// line (bars and blanks included) and a count made of its last bytes.
#include "harness/harness.hpp"
#include "text_util.hpp"
#include "update/status.hpp"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = fuzz::text(data, size);
  const auto [version, count] = upd_tries_from_content(content);
  if (!valid_utf8(content)) {
    fuzz::check(version.empty() && count == 0, "bytes that are not UTF-8 read as a try");
    return 0;
  }
  fuzz::check(trim_unicode_space(content).substr(version.size()).find('|', 1) == std::string_view::npos,
              "a bar after the one that ends the version", version);

  const std::string v(fuzz::fields(content, 2)[0]);
  uint32_t n = 0;
  if (size >= sizeof n) std::memcpy(&n, data + size - sizeof n, sizeof n);
  if (!valid_utf8(v)) return 0;
  // The installation writes the manifest's version as it came.
  const std::string record = v + "|" + std::to_string(n);
  const auto [v2, n2] = upd_tries_from_content(record);
  fuzz::check(n2 == n && same_version_text(v2, v), "a written try reads back otherwise", record);
  return 0;
}
