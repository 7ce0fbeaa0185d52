// The scripts the shell runs in a window for VEZA (toast actions, the work
// timer, the mute key, the update announcement) reach only a document of
// the VEZA origin or of the shell's own pages, as the window shows it when
// the script gets there. The main window can show another site (an
// external link, a hostile frame that navigated it): nothing runs there,
// and for an action of the user's main is loaded back at the VEZA page
// the action was about.
// Everything here runs on the event loop.
#pragma once

#include "platform/app.hpp"

#include <string>
#include <vector>

// "https://VEZA_HOST" and the asset origin over http and https.
std::vector<std::string> veza_origins();

// The page main starts at.
std::string dashboard_url();

// Runs `script` in `window` when it shows a VEZA document; else nothing runs.
void run_for_veza(const plat::Window& window, std::string script);

// Runs `script` in `main` when it shows a VEZA document. Otherwise nothing
// runs and main is loaded at `back` when that is a page of the VEZA origin,
// else at the dashboard; the script is dropped, not kept for later (a reply
// typed into a toast among them: its conversation is what main shows
// next). Without a `main` window, nothing.
void run_in_main(const plat::App& app, std::string script, const std::string& back);
