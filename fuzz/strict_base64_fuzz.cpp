// The strict Base64 decoder against libsodium's: on text without white
// space both accept the same texts and give the same bytes, and every
// refusal carries one of the decoder's four texts.
#include "base64.hpp"

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mine = base64_decode_strict(text);
  if (!mine) {
    const std::string& e = mine.error();
    if (!e.starts_with("Invalid symbol ") && !e.starts_with("Invalid input length: ") &&
        !e.starts_with("Invalid last symbol ") && e != "Invalid padding")
      std::abort();
  }
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return 0;  // trimming is the decoder's own business
  std::string theirs(size, '\0');
  size_t len = 0;
  const bool ok = sodium_base642bin(reinterpret_cast<unsigned char*>(theirs.data()), theirs.size(), text.data(),
                                    text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  theirs.resize(ok ? len : 0);
  if (ok != mine.ok() || (ok && theirs != *mine)) std::abort();
  return 0;
}
