#include "downloads.hpp"

#include "path_text.hpp"
#include "platform/system.hpp"

namespace {

std::string saved_name(const std::optional<std::filesystem::path>& path) {
  if (!path) return "Your file";
  const std::filesystem::path name = path->filename();
  if (name.empty()) return "Your file";
  return path_text(name);
}

}  // namespace

bool handle_download(const plat::Window& webview, plat::DownloadEvent& event) {
  // A requested download keeps the web view's destination, the Downloads folder.
  if (event.kind == plat::DownloadEvent::Kind::Finished && event.success)
    (void)webview.app().notify("Download complete", saved_name(event.path) + " is in your Downloads folder.");
  return true;
}

void talven_open_downloads(const plat::App& app) {
  auto folder = plat::known_folder(plat::Folder::Downloads);
  if (!folder) return;
  (void)app.open_path(path_text(*folder));
}
