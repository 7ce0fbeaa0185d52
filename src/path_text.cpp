#include "path_text.hpp"

#include <unicode/unistr.h>

std::string lossy_text(std::string_view bytes) {
  // ICU's UTF-8 reader turns each ill-formed sequence into one U+FFFD.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_text(path.native()); }
