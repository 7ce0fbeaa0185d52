// Decoders written apart from the shell's code, so that a target can check
// an encoder against them rather than against itself.
#include "harness/harness.hpp"

namespace fuzz {

std::u32string utf8_decode(std::string_view s) {
  // The Encoding Standard's UTF-8 decoder: each maximal invalid piece
  // becomes one U+FFFD.
  std::u32string out;
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out += static_cast<char32_t>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1, cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2, cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3, cp = b & 0x07;
      } else {
        out += U'\uFFFD';
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      out += U'\uFFFD';
      --i;  // read again as the start of what follows
      continue;
    }
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out += cp;
      cp = 0, needed = 0, seen = 0;
    }
  }
  if (needed != 0) out += U'\uFFFD';
  return out;
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> js_string(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  size_t end = pos + 1;
  // The raw text up to the closing quote, escapes stepped over.
  while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
  if (end >= s.size()) return std::nullopt;
  const std::string_view raw = s.substr(pos + 1, end - pos - 1);
  const std::u32string cps = utf8_decode(raw);
  // Raw text must be UTF-8 already: a U+FFFD that was not in it marks a bad byte.
  if (utf8_encode(cps) != raw) return std::nullopt;
  std::u32string out;
  auto hex4 = [&](size_t at) -> std::optional<char32_t> {
    if (at + 4 > cps.size()) return std::nullopt;
    char32_t v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char32_t c = cps[k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    return v;
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // Control characters and the two line terminators would end or break a script line.
    if (c < 0x20 || c == 0x2028 || c == 0x2029) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= cps.size()) return std::nullopt;
    switch (cps[i]) {
      case '"': out += U'"'; break;
      case '\\': out += U'\\'; break;
      case '/': out += U'/'; break;
      case 'b': out += U'\b'; break;
      case 'f': out += U'\f'; break;
      case 'n': out += U'\n'; break;
      case 'r': out += U'\r'; break;
      case 't': out += U'\t'; break;
      case 'u': {
        auto v = hex4(i + 1);
        if (!v) return std::nullopt;
        i += 4;
        if (*v >= 0xDC00 && *v <= 0xDFFF) return std::nullopt;  // a lone low half
        if (*v >= 0xD800 && *v <= 0xDBFF) {
          if (i + 2 >= cps.size() || cps[i + 1] != '\\' || cps[i + 2] != 'u') return std::nullopt;
          auto lo = hex4(i + 3);
          if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
          i += 6;
          *v = 0x10000 + ((*v - 0xD800) << 10) + (*lo - 0xDC00);
        }
        out += *v;
        break;
      }
      default: return std::nullopt;
    }
  }
  pos = end + 1;
  return utf8_encode(out);
}

}  // namespace fuzz
