// The desktop shortcut "TALVEN VEZA.lnk", tried once per application version.
#pragma once

#include "platform/app.hpp"

#include <filesystem>
#include <string>

// The last step of the setup step; never reports a failure.
void ensure_desktop_shortcut(const plat::App& app);

// The PowerShell script that makes the shortcut to `exe` when none is there.
std::string desktop_shortcut_script(const std::filesystem::path& exe);

// Body of the shortcut thread: runs the script once and waits for it.
void shortcut_thread(std::string script);
