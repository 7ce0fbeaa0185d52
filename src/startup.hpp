// The setup step and the single-instance callback (declared in hooks.hpp),
// and the helpers of start-up that tests check directly.
#pragma once

#include "platform/app.hpp"

#include <string>
#include <string_view>
#include <vector>

// The command-line flag of a start at log-on (and of a relaunch while hidden).
inline constexpr std::string_view kMinimizedFlag = "--minimized";

// Some argument, the program path included, is exactly "--minimized".
bool started_minimised(const std::vector<std::string>& args);

// The page script of `main`, with the VEZA origin written in where it
// tells VEZA's documents from other sites'.
std::string main_page_script();

// The main window's title: "TALVEN VEZA  v" and the version.
std::string main_title(const plat::App& app);

// Every setting of `main` as the setup step creates it.
plat::WindowOptions main_window_options(const plat::App& app, bool minimised);
