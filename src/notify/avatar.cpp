/*
 * Turns a page's data-URL avatar into a file. `parse_avatar` splits at the first comma, checks the
 * header and the data length, picks .jpg or .png, and names the file from a hash of the data text.
 * `avatar_file` reuses whatever already stands under that name. Otherwise it decodes the Base64
 * and writes the bytes through `replace_file`. Because the name follows the content, the same
 * avatar always maps to the same file and is decoded only once.
 */
#include "notify/avatar.hpp"

#include "base64.hpp"
#include "notify/siphash.hpp"
#include "path_text.hpp"
#include "replace_file.hpp"
#include "text_util.hpp"

#include <cstdio>
#include <system_error>

std::optional<AvatarRef> parse_avatar(std::string_view icon) {
  // Trimming is done only on valid UTF-8; any other text is parsed untrimmed.
  const std::string_view text = valid_utf8(icon) ? trim_unicode_space(icon) : icon;
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, comma);
  const std::string_view data = text.substr(comma + 1);
  if (!header.starts_with("data:image/") || !header.ends_with(";base64") || data.size() > kAvatarMaxData)
    return std::nullopt;
  // Example: "data:image/jpeg;base64" gives .jpg, while "data:image/webp;base64" falls to .png.
  const bool jpeg = header.find("jpeg") != std::string_view::npos || header.find("jpg") != std::string_view::npos;
  // `data` views into `icon`, so the result is only usable while `icon` lives.
  return AvatarRef{data, "talven-av-" + avatar_key(data) + (jpeg ? ".jpg" : ".png")};
}

std::string avatar_key(std::string_view data) {
  std::string bytes(data);
  bytes += '\xFF';
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13_zero(bytes)));
  return hex;
}

std::optional<std::string> avatar_file(const std::filesystem::path& folder, std::string_view icon) {
  auto ref = parse_avatar(icon);
  if (!ref) return std::nullopt;
  const std::filesystem::path path = folder / ref->file_name;
  std::error_code ec;
  // If the existence test fails, `ec` is set and the result is false, so the file is written anew.
  if (std::filesystem::exists(path, ec)) return path_text(path);
  // Standard Base64 with canonical padding and nothing else.
  auto bytes = base64_decode_exact(ref->data);
  if (!bytes) return std::nullopt;
  // A toast shown meanwhile, or a later one after a failed write, never
  // finds half a file under the name.
  if (!replace_file(path, *bytes)) return std::nullopt;
  return path_text(path);
}
