#include "huddle/ink_follow.hpp"

#include "huddle/presence.hpp"
#include "platform/system.hpp"

namespace {

constexpr uint64_t kPeriodMs = 120;

// A sleep after each pass, not a fixed rate: a slow pass never piles up.
bool sleep_and_check(uint32_t generation) {
  plat::sleep_ms(kPeriodMs);
  return INK_FOLLOW.load() == generation;
}

}  // namespace

void ink_follow_loop(plat::App app, plat::Hwnd hwnd, WindowFrame last, uint32_t generation) {
  if (!sleep_and_check(generation)) return;
  do {
    auto ink = app.window("ink");
    if (!ink) return;
    auto now = window_rect(hwnd);
    if (!now) {
      (void)ink->hide();  // the window stays, hidden, until a caller removes it
      return;
    }
    if (*now == last) continue;  // nothing moved: no window operation at all
    if (now->visible) {
      (void)ink->set_position({now->rect.x, now->rect.y});
      (void)ink->set_size({now->rect.width, now->rect.height});
      if (!last.visible) {
        (void)ink->show();
        (void)ink->set_ignore_cursor_events(true);
      }
    } else if (last.visible) {
      (void)ink->hide();
    }
    last = *now;
  } while (sleep_and_check(generation));
}
