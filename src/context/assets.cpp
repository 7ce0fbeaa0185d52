/*
 * Holds the embedded table, whose one key "/index.html" maps to the extern Brotli-compressed
 * bytes, with no CSP hashes; every lookup decompresses afresh.
 */
#include "context/assets.hpp"

namespace res {
extern const std::string_view index_html_br;
}

namespace ctx {

AssetTable embedded_assets() {
  AssetTable t;
  t.assets.emplace("/index.html", res::index_html_br);
  return t;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  // Keys must match exactly, because no path normalization happens here; asset_key_for_path does
  // that.
  auto it = table.assets.find(std::string(key));
  if (it == table.assets.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string> out = table.global_hashes;
  auto it = table.page_hashes.find(std::string(key));
  if (it != table.page_hashes.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace ctx
