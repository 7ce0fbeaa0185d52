// The ink overlay's follow loop: keeps `ink` on a shared native window.
#pragma once

#include "huddle/window_rect.hpp"
#include "platform/app.hpp"

#include <cstdint>

// Every 120 ms, moves and sizes `ink` onto the window's frame, hides it while
// the window is hidden or minimised and shows it again; hides it and ends
// when the window is gone. Ends once INK_FOLLOW differs from `generation`.
// `last` is where the starting call put the overlay.
void ink_follow_loop(plat::App app, plat::Hwnd hwnd, WindowFrame last, uint32_t generation);
