/*
 * Doubles every character PowerShell reads as a single quote, so the result can sit between single
 * quotes. Each curly quote is copied twice as its whole three-byte UTF-8 sequence.
 */
#include "ps_quote.hpp"

std::string ps_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (third >= 0x98 && third <= 0x9B && text[i] == '\xE2' && text[i + 1] == '\x80') {
      out.append(text.substr(i, 3));
      out.append(text.substr(i, 3));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}
