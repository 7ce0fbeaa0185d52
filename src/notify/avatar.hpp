// The sender's avatar of a toast: a data URL from the page, kept as a file
// in the user's private temporary folder under a name made from its content.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The longest Base64 text taken from a page.
inline constexpr size_t kAvatarMaxData = 400000;

struct AvatarRef {
  std::string_view data;  // the Base64 text, inside the icon text
  std::string file_name;  // "talven-av-" + content key + "." + "jpg" or "png"
};

// Reads "data:image/...;base64,DATA" (white space around it ignored); none
// for any other text or a data text longer than kAvatarMaxData.
std::optional<AvatarRef> parse_avatar(std::string_view icon);

// The content key: SipHash-1-3 (zero key) of the data text and one 0xFF
// byte, as 16 lower-case hexadecimal digits.
std::string avatar_key(std::string_view data);

// The avatar file's path as text, in `folder`: an existing entry of that
// name is used as it is, else the decoded data is written there first.
// None when the icon is unusable, does not decode or cannot be written.
std::optional<std::string> avatar_file(const std::filesystem::path& folder, std::string_view icon);
