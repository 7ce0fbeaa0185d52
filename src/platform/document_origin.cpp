#include "platform/document_origin.hpp"

#include "context/url/url.hpp"

#include <algorithm>

namespace plat::webview {

bool origin_in(std::string_view url, const std::vector<std::string>& origins) {
  auto parsed = url::parse(url);
  if (!parsed) return false;
  const std::string origin = parsed.url->origin();
  // An opaque origin serialises as "null" and equals no other, not even itself.
  if (origin == "null") return false;
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace plat::webview
