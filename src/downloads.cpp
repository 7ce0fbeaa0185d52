#include "downloads.hpp"

// To be filled: the "Download complete" notice.
bool handle_download(const plat::Window& webview, plat::DownloadEvent& event) {
  (void)webview;
  (void)event;
  return true;
}

// To be filled: open the Downloads folder with the shell opener.
void talven_open_downloads(const plat::App& app) { (void)app; }
