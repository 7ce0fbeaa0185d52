#include "downloads.hpp"

#include "context/acl.hpp"
#include "context/url/url.hpp"
#include "path_text.hpp"
#include "platform/system.hpp"

#include <variant>

namespace {

// The shell's own pages, or a page of the VEZA origin itself (the scheme,
// host and port of the server, whatever its path).
bool veza_or_own_page(std::string_view page) {
  if (std::holds_alternative<ctx::LocalOrigin>(ctx::call_origin(page))) return true;
  auto parsed = url::parse(page);
  return parsed && parsed.url->origin() == std::string("https://") + VEZA_HOST;
}

std::string saved_name(const std::optional<std::filesystem::path>& path) {
  if (!path) return "Your file";
  const std::filesystem::path name = path->filename();
  if (name.empty()) return "Your file";
  return path_text(name);
}

}  // namespace

bool handle_download(const plat::Window& webview, plat::DownloadEvent& event) {
  // A requested download keeps the web view's destination, the Downloads folder.
  if (event.kind == plat::DownloadEvent::Kind::Requested) return veza_or_own_page(event.page);
  if (event.kind == plat::DownloadEvent::Kind::Finished && event.success)
    (void)webview.app().notify("Download complete", saved_name(event.path) + " is in your Downloads folder.");
  return true;
}

void talven_open_downloads(const plat::App& app) {
  auto folder = plat::known_folder(plat::Folder::Downloads);
  if (!folder) return;
  (void)app.open_path(path_text(*folder));
}
