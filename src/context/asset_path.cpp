// From a request path to the asset key it is served from.
#include "context/assets.hpp"
#include "context/url/percent_encoding.hpp"
#include "context/utf8.hpp"

namespace ctx {

namespace {

// A decoded path is text: every byte that is not part of well-formed UTF-8
// becomes U+FFFD on its own.
std::string replace_ill_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (const auto d = utf8::decode(s, i)) {
      out.append(s, i, d->length);
      i += d->length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// "/"-joined non-empty segments other than "."; both slashes separate.
std::string key_of(std::string_view path) {
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::string asset_key_for_path(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = replace_ill_formed(url::percent_decode(p));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = key_of(path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if (table.assets.count(candidate)) return candidate;
  return key_of("index.html");
}

}  // namespace ctx
