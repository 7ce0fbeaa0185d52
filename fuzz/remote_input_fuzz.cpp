// Remote-input events as a page forwards them: never a crash, and never a
// record outside the forms that the event kinds allow.
#include "huddle/remote_event.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool button_flag(uint32_t f) { return f == 0x2 || f == 0x4 || f == 0x8 || f == 0x10 || f == 0x20 || f == 0x40; }

void check_steps(const std::vector<InputStep>& steps, char kind) {
  if (kind != 'd' && kind != 'u' && kind != 'm' && kind != 'w' && kind != 'k') {
    check(steps.empty());  // an unknown kind does nothing
    return;
  }
  int records = 0, held = 0;
  for (const InputStep& step : steps) {
    if (std::holds_alternative<CursorMove>(step)) {
      check(kind == 'd' || kind == 'u' || kind == 'm');
      check(records == 0);  // the cursor moves before a button goes
      continue;
    }
    const auto& r = std::get<plat::InputRecord>(step);
    ++records;
    check(r.time == 0 && r.extra_info == 0);
    if (r.type == plat::InputRecord::Type::Mouse) {
      check(r.dx == 0 && r.dy == 0);
      if (kind == 'w') check(r.mouse_flags == 0x800 && r.mouse_data >= -600 && r.mouse_data <= 600);
      else check((kind == 'd' || kind == 'u') && button_flag(r.mouse_flags) && r.mouse_data == 0);
      continue;
    }
    check(kind == 'k');
    if (r.key_flags == 0x4 || r.key_flags == 0x6) check(r.vk == 0);
    else check((r.key_flags == 0 || r.key_flags == 0x2) && r.scan == 0);
    held += (r.key_flags & 0x2) ? -1 : 1;
    check(held >= 0);
  }
  if (kind != 'k') check(records == ((kind == 'm') ? 0 : 1));
  check(held == 0);  // every key that went down came up
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto ev = nlohmann::json::parse(data, data + size, nullptr, false);
  if (ev.is_discarded()) return 0;
  const auto kind = remote_kind(ev);
  if (!kind) return 0;
  // An ordinary monitor and one whose edges wrap.
  for (const SharedRect& rect : {SharedRect{-1920, 0, 1920, 1080}, SharedRect{INT_MAX - 5, INT_MIN + 5, -1, INT_MAX}})
    check_steps(remote_input_steps(ev, *kind, rect), *kind);
  return 0;
}
