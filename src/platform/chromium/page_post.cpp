#include "platform/chromium/page_post.hpp"

#include "platform/json_read.hpp"

namespace plat::chromium {

namespace {

// The value of the four hex digits at `at`, or -1.
int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string mend_lone_surrogates(std::string_view text) {
  // Escapes are read pairwise from the start, so "\\ud800" (an escaped
  // backslash, then text) is never taken for one. Outside strings a
  // backslash is an error anyway, which the parser still reports.
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size()) break;
    if (text[i + 1] != 'u') {
      ++i;
      continue;
    }
    const int u = hex4(text, i + 2);
    if (u < 0) {
      ++i;
      continue;
    }
    if (high(u) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && low(hex4(text, i + 8))) {
      i += 11;  // a whole pair
      continue;
    }
    if (high(u) || low(u)) {
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
    }
    i += 5;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::optional<PagePost> read_post(std::string_view text) {
  if (text.size() > kMaxCallBytes) return std::nullopt;  // the bridge sends none such
  // The post is the first level and its arguments the second: one level
  // below the deepest arguments the bridge takes is kept, so that deeper
  // ones still reach the bridge's refusal.
  auto parsed = json::parse_shallow(mend_lone_surrogates(text), kMaxArgDepth + 2);
  if (!parsed) return std::nullopt;
  Json& msg = *parsed;
  const Json* id = json::find(msg, "id");
  const Json* cmd = json::find(msg, "cmd");
  const Json* key = json::find(msg, "key");
  if (!id || !id->is_number_integer() || !cmd || !cmd->is_string()) return std::nullopt;
  PagePost post;
  post.id = id->get<int64_t>();
  post.cmd = cmd->get<std::string>();
  // No key is a wrong key: the permission check drops it and says so, as for any other.
  if (key && key->is_string()) post.key = key->get<std::string>();
  if (Json* args = msg.contains("args") ? &msg["args"] : nullptr) {
    if (json::nested_deeper_than(*args, kMaxArgDepth)) post.payload.refused = too_deep_arguments();
    else post.payload.json = std::move(*args);
  }
  return post;
}

}  // namespace plat::chromium
