#include "platform/chromium/page_post.hpp"

#include "platform/json_read.hpp"

namespace plat::chromium {

std::optional<PagePost> read_post(std::string_view text) {
  // The post is the first level and its arguments the second: one level
  // below the deepest arguments the bridge takes is kept, so that deeper
  // ones still reach the bridge's refusal.
  auto parsed = json::parse_shallow(text, kMaxArgDepth + 2);
  if (!parsed) return std::nullopt;
  Json& msg = *parsed;
  const Json* id = json::find(msg, "id");
  const Json* cmd = json::find(msg, "cmd");
  const Json* key = json::find(msg, "key");
  if (!id || !id->is_number_integer() || !cmd || !cmd->is_string() || !key || !key->is_string()) return std::nullopt;
  PagePost post;
  post.id = id->get<int64_t>();
  post.cmd = cmd->get<std::string>();
  post.key = key->get<std::string>();
  if (Json* args = msg.contains("args") ? &msg["args"] : nullptr) {
    if (json::nested_deeper_than(*args, kMaxArgDepth)) post.payload.refused = too_deep_arguments();
    else post.payload.json = std::move(*args);
  }
  return post;
}

}  // namespace plat::chromium
