#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace res {
extern const std::string_view index_html_br;
}

namespace ctx {

AssetTable embedded_assets() {
  AssetTable t;
  t.assets.emplace("/index.html", res::index_html_br);
  return t;
}

std::optional<std::string> brotli_decompress(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  uint8_t in_window[4096];
  uint8_t out_window[4096];
  size_t pos = 0;
  size_t avail_in = 0;
  const uint8_t* next_in = in_window;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (pos >= stored.size()) break;  // truncated stream
      avail_in = std::min(sizeof in_window, stored.size() - pos);
      std::copy_n(stored.data() + pos, avail_in, reinterpret_cast<char*>(in_window));
      pos += avail_in;
      next_in = in_window;
    }
    size_t avail_out = sizeof out_window;
    uint8_t* next_out = out_window;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_window), sizeof out_window - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  auto it = table.assets.find(std::string(key));
  if (it == table.assets.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string valid_utf8(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok && len > 1) {
      uint32_t cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return valid_utf8(out);
}

std::string key_of(std::string_view path) {
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::string asset_key_for_path(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = key_of(path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if (table.assets.count(candidate)) return candidate;
  return key_of("index.html");
}

std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string> out = table.global_hashes;
  auto it = table.page_hashes.find(std::string(key));
  if (it != table.page_hashes.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace ctx
