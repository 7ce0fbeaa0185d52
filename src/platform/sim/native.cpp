// Native desktop queries and input on the simulated desktop: answered from
// its world, every call recorded.
#include "platform/sim/core.hpp"

#include <cstring>
#include <string_view>

namespace res {
extern const std::string_view app_icon_ico;
}

namespace plat {

using detail::desktop;
using detail::note;
using detail::record;

namespace {

// Mouse records carry movement, wheel or button data and mouse flags; key records carry the
// virtual key, the scan code and key flags. Both carry the time and extra info.
Json input_json(const InputRecord& r) {
  if (r.type == InputRecord::Type::Mouse)
    return {{"type", "mouse"}, {"dx", r.dx},      {"dy", r.dy},           {"data", r.mouse_data},
            {"flags", r.mouse_flags}, {"time", r.time}, {"extra", r.extra_info}};
  return {{"type", "key"}, {"vk", r.vk},     {"scan", r.scan},
          {"flags", r.key_flags}, {"time", r.time}, {"extra", r.extra_info}};
}

}  // namespace

uint32_t send_input(const std::vector<InputRecord>& records, int32_t record_size) {
  Json list = Json::array();
  for (auto& r : records) list.push_back(input_json(r));
  // The call is recorded before the size check, so even a call that is then refused shows up in
  // the operations. If recording fails, nothing is inserted.
  if (!record({{"op", "input.send"}, {"records", list}, {"size", record_size}})) return 0;
  // SendInput refuses a wrong cbSize without inserting anything.
  if (record_size != kInputRecordSize) return 0;
  // On success every record counts as inserted.
  return static_cast<uint32_t>(records.size());
}

bool set_cursor_pos(int32_t x, int32_t y) { return record({{"op", "input.set_cursor_pos"}, {"x", x}, {"y", y}}).ok(); }

Result<std::vector<DisplayAdapter>> display_adapters() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // A configured adapter error takes precedence over the configured list.
  if (d.adapters_error) return Error{*d.adapters_error};
  return d.adapters;
}

bool is_window(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  // A handle counts as a window only while the desktop's table of native windows holds it.
  return d.natives.count(hwnd) > 0;
}

bool is_window_visible(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.natives.find(hwnd);
  return it != d.natives.end() && it->second.visible;
}

bool is_iconic(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.natives.find(hwnd);
  return it != d.natives.end() && it->second.iconic;
}

std::optional<Rect> window_rect(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.natives.find(hwnd);
  if (it == d.natives.end()) return std::nullopt;
  return it->second.rect;
}

std::optional<Rect> frame_bounds(Hwnd hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.natives.find(hwnd);
  if (it == d.natives.end()) return std::nullopt;
  return it->second.frame;
}

bool set_display_affinity(Hwnd hwnd, uint32_t affinity) {
  // The call is recorded first, so it shows up in the operations even for an unknown handle.
  if (!record({{"op", "window.set_display_affinity"}, {"hwnd", hwnd}, {"affinity", affinity}})) return false;
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.natives.find(hwnd);
  if (it == d.natives.end()) return false;
  // The affinity is stored only for a handle the desktop knows.
  it->second.affinity = affinity;
  return true;
}

std::optional<uint32_t> last_input_tick() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.last_input;
}

uint32_t tick_count() {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  return d.tick;
}

int16_t key_state(int virtual_key) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.keys.find(virtual_key);
  // A key that was never set reads as 0.
  return it == d.keys.end() ? 0 : it->second;
}

int system_metric(int index) {
  auto& d = desktop();
  std::lock_guard lock(d.mu);
  auto it = d.metrics.find(index);
  // A metric that was never set reads as 0.
  return it == d.metrics.end() ? 0 : it->second;
}

namespace {

// Reads little-endian values; the top byte is widened before the shift so the shift stays in
// unsigned arithmetic.
uint32_t u32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// size is the image's width in pixels; dib points into the icon data, and bytes is the stored
// length of that image.
struct IcoEntry {
  uint32_t size;
  const unsigned char* dib;
  uint32_t bytes;
};

// The icon group: every 32-bit DIB image of the executable's icon file.
std::vector<IcoEntry> ico_entries(std::string_view ico) {
  std::vector<IcoEntry> out;
  auto* p = reinterpret_cast<const unsigned char*>(ico.data());
  // Anything shorter than the 6-byte header, or with a type other than 1, yields no entries.
  if (ico.size() < 6 || u16(p + 2) != 1) return out;
  const uint16_t count = u16(p + 4);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = 6 + 16u * i;
    // Directory entries are 16 bytes each and follow the header; a directory cut short ends the
    // scan.
    if (e + 16 > ico.size()) break;
    const uint32_t bytes = u32(p + e + 8), offset = u32(p + e + 12);
    // Written as bytes > size - offset so the bounds test cannot overflow; images shorter than a
    // 40-byte header are skipped.
    if (offset > ico.size() || bytes > ico.size() - offset || bytes < 40) continue;
    const unsigned char* dib = p + offset;
    if (u32(dib) != 40 || u16(dib + 14) != 32) continue;  // 32-bit DIBs only
    const uint32_t w = u32(dib + 4);
    // The stored height is twice the width because it covers the colour rows and the mask rows, so
    // only square images from 1 to 256 pixels are kept.
    if (w == 0 || w > 256 || u32(dib + 8) != 2 * w) continue;
    // For a width of 32 this is 40 + 4096 bytes of colour plus 4 mask bytes per row times 32 rows,
    // which is 4264 bytes.
    const uint64_t need = 40 + 4ull * w * w + ((w + 31) / 32) * 4ull * w;
    if (need > bytes) continue;
    out.push_back({w, dib, bytes});
  }
  return out;
}

}  // namespace

Result<IconBits> load_icon_resource(int resource_id, int width, int height) {
  auto& d = desktop();
  {
    std::lock_guard lock(d.mu);
    // Only this one resource id is served, and only when the world provides an icon resource.
    if (!d.icon_resource || resource_id != 32512) return Error{"The specified resource name cannot be found in the image file. (os error 1814)"};
  }
  note({{"op", "icon.load"}, {"id", resource_id}, {"width", width}, {"height", height}});
  auto entries = ico_entries(res::app_icon_ico);
  if (entries.empty()) return Error{"the icon resource holds no usable image"};
  // Like LoadImage: the exact size when present, else the smallest larger
  // one (or the largest), scaled to the requested size.
  const IcoEntry* pick = nullptr;
  for (auto& e : entries)
    if (e.size == static_cast<uint32_t>(width)) pick = &e;
  if (!pick) {
    for (auto& e : entries)
      if (e.size >= static_cast<uint32_t>(width) && (!pick || e.size < pick->size)) pick = &e;
    if (!pick)
      for (auto& e : entries)
        if (!pick || e.size > pick->size) pick = &e;
  }
  IconBits bits;
  bits.width = static_cast<uint32_t>(width);
  bits.height = static_cast<uint32_t>(height);
  // The output always has the requested size, whatever size the chosen image has.
  bits.bgra.resize(4ull * bits.width * bits.height);
  bits.mask.resize(static_cast<size_t>(bits.width) * bits.height);
  const uint32_t n = pick->size;
  const unsigned char* pixels = pick->dib + 40;
  const unsigned char* mask = pixels + 4ull * n * n;
  // Mask rows are padded to 4 bytes: 4 bytes for widths up to 32 pixels, 8 bytes for 48.
  const uint32_t mask_row = ((n + 31) / 32) * 4;
  for (uint32_t y = 0; y < bits.height; ++y) {
    // Nearest-neighbour scaling: for a height of 16 from a 32-pixel image, output row 5 reads
    // source row 10, which is stored row 21.
    const uint32_t sy = y * n / bits.height;
    const uint32_t src_row = n - 1 - sy;  // DIBs are stored bottom-up
    for (uint32_t x = 0; x < bits.width; ++x) {
      const uint32_t sx = x * n / bits.width;
      std::memcpy(&bits.bgra[4ull * (y * bits.width + x)], pixels + 4ull * (src_row * n + sx), 4);
      // Mask bits are taken from the most significant bit first, so pixel sx sits at bit 7 - sx %
      // 8 of its byte.
      const bool transparent = (mask[src_row * mask_row + sx / 8] >> (7 - sx % 8)) & 1;
      // A set mask bit marks a transparent pixel, which is stored as 0xFF.
      bits.mask[y * bits.width + x] = transparent ? 0xFF : 0;
    }
  }
  return bits;
}

}  // namespace plat
