#include "huddle/remote_input.hpp"

#include "huddle/presence.hpp"
#include "huddle/remote_control.hpp"
#include "huddle/remote_event.hpp"
#include "platform/desktop.hpp"

void talven_remote_input(const plat::App& app, const plat::Json& ev) {
  (void)app;
  // CTRL_ON before the rectangle: a start stores them the other way round.
  if (!CTRL_ON.load()) return;
  const auto kind = remote_kind(ev);
  if (!kind) return;
  const SharedRect rect{CTRL_X.load(), CTRL_Y.load(), CTRL_W.load(), CTRL_H.load()};
  // Injected piece by piece as the steps are made: a long text is never built whole.
  remote_input_pieces(ev, *kind, rect, [](std::span<const InputStep> piece) {
    for (const InputStep& step : piece) {
      if (auto* move = std::get_if<CursorMove>(&step)) (void)plat::set_cursor_pos(move->x, move->y);
      else (void)plat::send_input({std::get<plat::InputRecord>(step)}, plat::kInputRecordSize);  // one record a call
    }
  });
}
