#include "platform/chromium/from_browser.hpp"

#include "context/url/url.hpp"
#include "platform/webview.hpp"

#include <cctype>

namespace plat::chromium {

OwnRequest own_request(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return {};
  const url::Url& u = *parsed.url;
  // The permission check's own hosts carry no port; with one they are any local server, checked as remote.
  if ((u.scheme != "http" && u.scheme != "https") || u.host_kind != url::HostKind::Domain || u.port) return {};
  if (u.host == webview::kAssetHost) return {OwnRequest::Host::Assets, u.pathname()};
  if (u.host == webview::kCallHost) return {OwnRequest::Host::Refused, {}};
  return {};
}

Json own_request_patterns() {
  // The browser matches a pattern against the whole canonical URL: its host
  // in lower case, a default port left out.
  Json patterns = Json::array();
  for (const char* scheme : {"http://", "https://"})
    for (std::string_view host : {webview::kAssetHost, webview::kCallHost}) {
      patterns.push_back({{"urlPattern", scheme + std::string(host) + "/*"}});
      patterns.push_back({{"urlPattern", scheme + std::string("*@") + std::string(host) + "/*"}});
    }
  return patterns;
}

std::string own_host_rules() {
  return "MAP " + std::string(webview::kAssetHost) + " ~NOTFOUND, MAP " + std::string(webview::kCallHost) +
         " ~NOTFOUND";
}

bool staging_name_ok(std::string_view guid) {
  if (guid.empty() || guid.size() > 64) return false;
  for (unsigned char c : guid)
    if (!(std::isalnum(c) && c < 0x80) && c != '-') return false;
  return true;
}

namespace {

bool trailing_junk(char c) { return c == '.' || c == ' '; }

// The first `n` bytes of `s`, cut back to the start of a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string bare_file_name(std::string_view suggested) {
  // Either slash ends a folder: the name may come from a server on another system.
  if (size_t cut = suggested.find_last_of("/\\"); cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  while (!name.empty() && trailing_junk(name.back())) name.pop_back();
  if (name.size() > kMaxFileName) {
    // Keep a short extension; cut the stem.
    std::string ext;
    if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
      ext = name.substr(dot);
    std::string stem(utf8_prefix(std::string_view(name).substr(0, name.size() - ext.size()), kMaxFileName - ext.size()));
    while (!stem.empty() && trailing_junk(stem.back())) stem.pop_back();
    name = (stem.empty() ? std::string("download") : stem) + ext;
  }
  return name.empty() ? std::string("download") : name;
}

}  // namespace plat::chromium
