/*
 * Applies an unread count only when it differs from the last one. It sets the main window's
 * taskbar overlay (none at 0), then the tray tooltip, then the tray icon with a dot added for
 * nonzero counts.
 */
#include "notify/badge.hpp"

#include "context/context.hpp"
#include "notify/badge_draw.hpp"
#include "platform/tray.hpp"

std::atomic<uint32_t> LAST_BADGE{0xFFFFFFFFu};

void talven_set_badge(const plat::App& app, uint32_t count) {
  // Of two calls with one count only the first draws.
  if (LAST_BADGE.exchange(count) == count) return;

  if (auto main = app.window("main")) {
    if (count == 0) (void)main->set_overlay_icon(std::nullopt);
    else (void)main->set_overlay_icon(badge_overlay(count));
  }

  auto tray = app.tray_by_id("main");
  // Without a tray only the overlay changes.
  if (!tray) return;
  (void)tray->set_tooltip(badge_tooltip(count));
  const auto& icon = ctx::context_of(app).default_window_icon;
  // Without a default icon the tooltip is updated but the tray icon is left as it was.
  if (!icon) return;
  (void)tray->set_icon(count == 0 ? *icon : tray_dot(*icon));
}
