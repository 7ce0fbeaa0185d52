// Downloads of the main window and the page command that opens their folder.
#pragma once

#include "platform/app.hpp"

// The main window's download handler: allows what a VEZA page or one of
// the shell's own pages starts, refuses every other download (a frame of
// another site inside the dashboard).
bool handle_download(const plat::Window& webview, plat::DownloadEvent& event);

// The page command: shows the user's Downloads folder.
void talven_open_downloads(const plat::App& app);
