// The embedded asset table: the start page "/index.html", stored
// Brotli-compressed at build time and served at the asset origin's root.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctx {

struct AssetTable {
  std::map<std::string, std::string_view> assets;           // key -> stored bytes
  std::vector<std::string> global_hashes;                   // content-security hashes of every page
  std::map<std::string, std::vector<std::string>> page_hashes;  // per page key
};

// The table compiled into the program (`embedded_assets`).
AssetTable embedded_assets();

// Plain bytes under exactly `key`; none when absent or not decompressible.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// The asset key a request path resolves to, following the fallbacks.
std::string asset_key_for_path(const AssetTable& table, std::string_view request_path);

// The content-security hashes of a page: the global list, then its own.
std::vector<std::string> asset_csp_hashes(const AssetTable& table, std::string_view key);

// Brotli decompression through 4096-byte windows; none on a decoding error.
std::optional<std::string> brotli_decompress(std::string_view stored);

}  // namespace ctx
