#include "huddle/remote_event.hpp"

#include "huddle/screen_rect.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace {

using plat::InputRecord;
using plat::Json;

// ---- reading the event: every field is optional, a wrong type reads as absent ----

const Json* field(const Json& ev, const char* key) {
  if (!ev.is_object()) return nullptr;
  auto it = ev.find(key);
  return it == ev.end() ? nullptr : &*it;
}

std::optional<double> number(const Json& ev, const char* key) {
  const Json* v = field(ev, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Only a JSON integer: 1.0 and 1e0 are written as floats and do not count.
std::optional<int64_t> integer(const Json& ev, const char* key) {
  const Json* v = field(ev, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> non_negative(const Json& ev, const char* key) {
  const Json* v = field(ev, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

// Held only for the JSON boolean true, not for 1 or "true".
bool held(const Json& ev, const char* key) {
  const Json* v = field(ev, key);
  return v && v->is_boolean() && v->get<bool>();
}

const std::string* text(const Json& ev, const char* key) {
  const Json* v = field(ev, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// ---- the steps of one event, handed on in pieces ----

class Steps {
 public:
  explicit Steps(const StepSink& sink) : sink_(sink) { piece_.reserve(kInputPiece); }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  void add(InputStep step) {
    piece_.push_back(step);
    if (piece_.size() == kInputPiece) flush();
  }
  // Hands on what is left.
  void flush() {
    if (piece_.empty()) return;
    sink_(piece_);
    piece_.clear();
  }

 private:
  const StepSink& sink_;
  std::vector<InputStep> piece_;
};

// ---- records ----

constexpr uint32_t kLeftDown = 0x0002, kLeftUp = 0x0004, kRightDown = 0x0008, kRightUp = 0x0010;
constexpr uint32_t kMiddleDown = 0x0020, kMiddleUp = 0x0040, kWheel = 0x0800;
constexpr uint32_t kKeyUp = 0x0002, kUnicode = 0x0004;
constexpr uint16_t kVkControl = 0x11, kVkMenu = 0x12, kVkShift = 0x10, kVkLWin = 0x5B;
constexpr double kWheelMax = 600;

InputRecord mouse(uint32_t flags, int32_t data = 0) {
  InputRecord r;
  r.type = InputRecord::Type::Mouse;
  r.mouse_flags = flags;
  r.mouse_data = data;
  return r;
}

InputRecord key(uint16_t vk, uint16_t scan, uint32_t flags) {
  InputRecord r;
  r.type = InputRecord::Type::Keyboard;
  r.vk = vk;
  r.scan = scan;
  r.key_flags = flags;
  return r;
}

// Truncation toward zero that saturates at the 32-bit bounds; NaN gives 0.
int32_t truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A fraction of 1 maps to the first pixel past the edge, as the page means it.
std::optional<CursorMove> position(const Json& ev, const SharedRect& rect) {
  const auto x = number(ev, "x"), y = number(ev, "y");
  if (!x || !y) return std::nullopt;
  const double fx = std::clamp(*x, 0.0, 1.0), fy = std::clamp(*y, 0.0, 1.0);
  return CursorMove{wrap_add(rect.x, truncate(rect.width * fx)), wrap_add(rect.y, truncate(rect.height * fy))};
}

void button(const Json& ev, char kind, const SharedRect& rect, Steps& out) {
  if (auto at = position(ev, rect)) out.add(*at);
  const bool down = kind == 'd';
  switch (integer(ev, "b").value_or(0)) {
    case 1: out.add(mouse(down ? kMiddleDown : kMiddleUp)); break;
    case 2: out.add(mouse(down ? kRightDown : kRightUp)); break;
    default: out.add(mouse(down ? kLeftDown : kLeftUp)); break;
  }
}

void wheel(const Json& ev, Steps& out) {
  const double d = number(ev, "dy").value_or(0);
  // A positive dy turns the wheel toward the user, which Windows counts negative.
  out.add(mouse(kWheel, truncate(std::clamp(-d, -kWheelMax, kWheelMax))));
}

// Each UTF-16 unit of the text as a Unicode key, down then up.
void type_text(std::string_view text, Steps& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    UChar units[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(units, len, c);
    for (int32_t u = 0; u < len; ++u) {
      out.add(key(0, units[u], kUnicode));
      out.add(key(0, units[u], kUnicode | kKeyUp));
    }
  }
}

void press(const Json& ev, Steps& out) {
  const bool ctrl = held(ev, "ctrl"), alt = held(ev, "alt"), shift = held(ev, "shift"), meta = held(ev, "meta");
  const std::string* ch = text(ev, "ch");
  if (ch && !ctrl && !alt && !meta) {  // Shift makes no difference to typed text
    type_text(*ch, out);
    return;
  }
  std::vector<uint16_t> modifiers;
  if (ctrl) modifiers.push_back(kVkControl);
  if (alt) modifiers.push_back(kVkMenu);
  if (shift) modifiers.push_back(kVkShift);
  if (meta) modifiers.push_back(kVkLWin);

  std::optional<uint16_t> vk;
  if (auto code = non_negative(ev, "vk")) vk = static_cast<uint16_t>(*code & 0xFFFF);
  if (!vk) vk = key_name_vk(ev);
  if (!vk) vk = char_vk(ev);

  for (uint16_t m : modifiers) out.add(key(m, 0, 0));
  if (vk) {
    out.add(key(*vk, 0, 0));
    out.add(key(*vk, 0, kKeyUp));
  }
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) out.add(key(*it, 0, kKeyUp));
}

}  // namespace

std::optional<char> remote_kind(const Json& ev) {
  const std::string* k = text(ev, "k");
  if (!k || k->size() != 1) return std::nullopt;
  return k->front();
}

void remote_input_pieces(const Json& ev, char kind, const SharedRect& rect, const StepSink& sink) {
  Steps out(sink);
  switch (kind) {
    case 'd':
    case 'u': button(ev, kind, rect, out); break;
    case 'm':
      if (auto at = position(ev, rect)) out.add(*at);
      break;
    case 'w': wheel(ev, out); break;
    case 'k': press(ev, out); break;
    default: break;
  }
  out.flush();
}

std::vector<InputStep> remote_input_steps(const Json& ev, char kind, const SharedRect& rect) {
  std::vector<InputStep> all;
  remote_input_pieces(ev, kind, rect,
                      [&all](std::span<const InputStep> piece) { all.insert(all.end(), piece.begin(), piece.end()); });
  return all;
}

std::optional<uint16_t> key_name_vk(const Json& ev) {
  static constexpr std::pair<std::string_view, uint16_t> kNames[] = {
      {"Enter", 0x0D},     {"Backspace", 0x08}, {"Tab", 0x09},        {"Escape", 0x1B},   {"Delete", 0x2E},
      {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},   {"ArrowRight", 0x27}, {"ArrowDown", 0x28}, {"Home", 0x24},
      {"End", 0x23},       {"PageUp", 0x21},    {"PageDown", 0x22},
  };
  const std::string* name = text(ev, "key");
  if (!name) return std::nullopt;
  for (auto& [n, vk] : kNames)
    if (*name == n) return vk;
  return std::nullopt;
}

std::optional<uint16_t> char_vk(const Json& ev) {
  const std::string* ch = text(ev, "ch");
  if (!ch || ch->empty()) return std::nullopt;
  // Any other first character has no layout-free key, so only the modifiers are pressed.
  const char c = ch->front();
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<uint16_t>(c);
  return std::nullopt;
}
