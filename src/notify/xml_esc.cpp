#include "notify/xml_esc.hpp"

#include "path_text.hpp"

namespace {

// On well-formed UTF-8 the removed characters are single bytes (below 0x20
// and 0x7F) or C2 followed by 80 to 9F (U+0080 to U+009F).
std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string xml_esc(std::string_view text) {
  const std::string kept = without_controls(lossy_text(text));
  std::string out;
  out.reserve(kept.size() + kept.size() / 8);
  // One pass gives what the replacements in their order give: "&" is only
  // ever replaced in the input, never inside an entity made here.
  for (char c : kept) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}
