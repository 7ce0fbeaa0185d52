// The avatar path of a toast on any icon text: the data URL split, the
// content key and strict Base64. What decodes must encode back to the
// same text, since only canonical Base64 is accepted.
#include "base64.hpp"
#include "notify/avatar.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view icon(reinterpret_cast<const char*>(data), size);
  auto ref = parse_avatar(icon);
  if (!ref) return 0;
  if (ref->data.size() > kAvatarMaxData) std::abort();
  const std::string key = avatar_key(ref->data);
  if (key.size() != 16 || key.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
  if (!ref->file_name.starts_with("talven-av-" + key + ".")) std::abort();
  if (!ref->file_name.ends_with(".png") && !ref->file_name.ends_with(".jpg")) std::abort();
  auto bytes = base64_decode_exact(ref->data);
  if (!bytes) return 0;
  std::string back(sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(back.data(), back.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  back.resize(back.size() - 1);  // the terminating NUL
  if (back != ref->data) std::abort();
  return 0;
}
