#include "marker.hpp"

#include "context/context.hpp"
#include "platform/system.hpp"

#include <fstream>
#include <system_error>

std::optional<std::filesystem::path> app_data_dir(const plat::App& app) {
  auto roaming = plat::known_folder(plat::Folder::RoamingAppData);
  if (!roaming) return std::nullopt;
  std::filesystem::path dir = *roaming / ctx::context_of(app).config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // exists already, or cannot: the callers' writes then fail
  return dir;
}

std::optional<std::filesystem::path> marker(const plat::App& app, std::string_view name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / std::filesystem::path(std::string(name));
}

bool marker_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

bool write_file_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return !out.fail();
}
