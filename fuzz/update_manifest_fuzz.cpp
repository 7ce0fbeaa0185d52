// The update manifest as the server may send it, and what the check derives
// from it: never a crash, only digits and full stops in the file name, and
// an accepted installer URL is fetched as a text that reads as https on the
// VEZA host.
#include "context/url/url.hpp"
#include "update/manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = read_manifest(text);
  if (!m) {
    if (m.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::string name = installer_file_name(m->version);
  for (char c : std::string_view(name).substr(18, name.size() - 22))
    if (!(c == '.' || (c >= '0' && c <= '9'))) std::abort();
  if (auto fetched = installer_url(m->url, "veza.example.com")) {
    // What is fetched reads again as https on the VEZA host, with the time stamp too.
    for (const std::string& text : {*fetched, with_time_stamp(*fetched, 1)}) {
      auto u = url::parse(text);
      if (!u || u.url->scheme != "https" || u.url->host != "veza.example.com" || u.url->port != url::parse(m->url).url->port)
        std::abort();
    }
  }
  (void)with_time_stamp(m->url, 1);
  return 0;
}
