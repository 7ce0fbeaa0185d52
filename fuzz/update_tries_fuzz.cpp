// The update-tries file as it may be found (input: the file's bytes).
// Beyond no crash: bytes that are not UTF-8 read as ("", 0); the version
// never holds the bar; and what the installation writes (version "|"
// count) reads back as itself, for the version of the input's first line
// and a count made of its last bytes.
#include "harness/harness.hpp"
#include "text_util.hpp"
#include "update/status.hpp"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = fuzz::text(data, size);
  const auto [version, count] = upd_tries_from_content(content);
  if (!valid_utf8(content)) fuzz::check(version.empty() && count == 0, "bytes that are not UTF-8 read as a try");
  fuzz::check(version.find('|') == std::string::npos, "a version with a bar", version);

  const std::string v(fuzz::fields(content, 2)[0]);
  uint32_t n = 0;
  if (size >= sizeof n) std::memcpy(&n, data + size - sizeof n, sizeof n);
  // The installation writes the manifest's version as it came: any UTF-8
  // without a bar; one starting with white space loses it on reading.
  const std::string vx = v + "x";
  if (!valid_utf8(v) || v.find('|') != std::string::npos || trim_unicode_space(vx).size() != vx.size()) return 0;
  const auto [v2, n2] = upd_tries_from_content(v + "|" + std::to_string(n));
  fuzz::check(v2 == v && n2 == n, "a written try reads back otherwise", v + "|" + std::to_string(n));
  return 0;
}
