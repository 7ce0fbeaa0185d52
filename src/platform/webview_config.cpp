// The web-view choice as the console and tests give it.
#include "platform/webview.hpp"

namespace plat::webview {

namespace {

// Every member is optional; a present one of the wrong type is an error.
template <class T>
Status read(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return Status::fail(std::string("webview: `") + key + "` must be a boolean");
    out = it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!it->is_array()) return Status::fail(std::string("webview: `") + key + "` must be a list of texts");
    out.clear();
    for (auto& v : *it) {
      if (!v.is_string()) return Status::fail(std::string("webview: `") + key + "` must be a list of texts");
      out.push_back(v.get<std::string>());
    }
  } else {
    if (!it->is_string()) return Status::fail(std::string("webview: `") + key + "` must be a text");
    out = T(it->get<std::string>());
  }
  return {};
}

}  // namespace

Result<Config> parse_config(const Json& j) {
  if (!j.is_object()) return Error{"webview: the choice is a JSON object"};
  Config c;
  std::string profile;
  for (Status s : {read(j, "engine", c.engine), read(j, "browser", c.browser), read(j, "headless", c.headless),
                   read(j, "host_rules", c.host_rules), read(j, "spki", c.spki), read(j, "profile", profile)})
    if (!s) return Error{s.error()};
  if (c.engine != "sim" && c.engine != "chromium") return Error{"webview: unknown engine " + c.engine};
  if (c.browser.empty()) return Error{"webview: `browser` is empty"};
  // Each key is one list entry of a browser flag: a comma would add entries.
  for (auto& k : c.spki)
    if (k.empty() || k.find_first_of(", ") != std::string::npos) return Error{"webview: bad `spki` entry"};
  c.profile = profile;
  return c;
}

}  // namespace plat::webview
