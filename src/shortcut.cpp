#include "shortcut.hpp"

// To be filled: the version marker and the shortcut thread.
void ensure_desktop_shortcut(const plat::App& app) { (void)app; }
