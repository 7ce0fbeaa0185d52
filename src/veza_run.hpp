// The scripts the shell runs in a window for VEZA (toast actions, the work
// timer, the mute key, the update announcement) reach only a document of
// the VEZA origin or of the shell's own pages, as the window shows it when
// the script gets there. The main window can show another site (an
// external link, a hostile frame that navigated it): nothing runs there,
// and for an action of the user's main is loaded back at the VEZA page
// the action was about. While main loads a page it shows no document: the
// user's action waits for the one that comes, and is judged by it.
// Everything here runs on the event loop.
#pragma once

#include "platform/app.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How long one of the user's actions waits for main's next document, and
// how many wait at once (one more is dropped).
inline constexpr uint64_t kDocumentWaitMs = 30'000;
// The thread that ends a wait wakes this often to see whether the
// application has ended, so that it never outlives it by much.
inline constexpr uint64_t kWaitSliceMs = 250;
inline constexpr size_t kMaxWaitingActions = 64;

// "https://VEZA_HOST" and the asset origin over http and https.
std::vector<std::string> veza_origins();

// The page main starts at.
std::string dashboard_url();

// Runs `script` in `window` when it shows a VEZA document; else nothing runs.
void run_for_veza(const plat::Window& window, std::string script);

// Runs `script` in `main` when it shows a VEZA document. When it shows
// another site's, nothing runs and main is loaded at `back` when that is a
// page of the VEZA origin, else at the dashboard; the script is dropped,
// not kept for later (a reply typed into a toast among them: its
// conversation is what main shows next). When it shows no document yet,
// the script waits for the next one to load and is judged there, once;
// none within kDocumentWaitMs: one last look at what main shows then, and
// with still no document the script is dropped and main left to its load.
// Without a `main` window, nothing.
void run_in_main(const plat::App& app, std::string script, const std::string& back);

// Main finished loading a document: the actions that wait are tried there.
void main_document_loaded(const plat::App& app);
