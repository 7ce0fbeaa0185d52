// Native desktop queries and input: the Win32 and DXGI calls the program
// makes directly, by their Windows meaning.
#pragma once

#include "platform/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// One SendInput record, field for field as the INPUT record carries it.
struct InputRecord {
  enum class Type { Mouse = 0, Keyboard = 1 };  // INPUT_MOUSE, INPUT_KEYBOARD
  Type type = Type::Mouse;
  // mouse
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouse_data = 0;  // a DWORD that the wheel reads as signed
  uint32_t mouse_flags = 0;  // MOUSEEVENTF_*
  // keyboard
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t key_flags = 0;  // KEYEVENTF_*
  // both
  uint32_t time = 0;
  uint64_t extra_info = 0;  // ULONG_PTR dwExtraInfo
  bool operator==(const InputRecord&) const = default;
};

// sizeof(INPUT) on 64-bit Windows, SendInput's cbSize.
constexpr int32_t kInputRecordSize = 40;

// SendInput(records.size(), records, record_size); returns the number of records inserted.
uint32_t send_input(const std::vector<InputRecord>& records, int32_t record_size);
bool set_cursor_pos(int32_t x, int32_t y);

// DXGI: every output of every adapter, in enumeration order.
struct DisplayOutput {
  std::string device_name;
  bool attached = true;  // AttachedToDesktop
  Rect desktop;          // DesktopCoordinates
};
struct DisplayAdapter {
  std::vector<DisplayOutput> outputs;
};
Result<std::vector<DisplayAdapter>> display_adapters();

// Native windows by handle.
bool is_window(Hwnd hwnd);
bool is_window_visible(Hwnd hwnd);
bool is_iconic(Hwnd hwnd);
std::optional<Rect> window_rect(Hwnd hwnd);         // GetWindowRect
std::optional<Rect> frame_bounds(Hwnd hwnd);        // DWMWA_EXTENDED_FRAME_BOUNDS
bool set_display_affinity(Hwnd hwnd, uint32_t affinity);  // WDA_* values
constexpr uint32_t kWdaNone = 0;
constexpr uint32_t kWdaExcludeFromCapture = 0x11;

// Idle time: GetLastInputInfo's tick (none on failure) and GetTickCount.
std::optional<uint32_t> last_input_tick();
uint32_t tick_count();

// GetKeyState: negative while the key is down.
int16_t key_state(int virtual_key);

// GetSystemMetrics.
constexpr int kSmCxIcon = 11;
constexpr int kSmCyIcon = 12;
int system_metric(int index);

// The executable's icon group resource as LoadImage + GetIconInfo + GetDIBits
// give it: 32-bit BGRA pixels top-down, and the AND mask as one byte a pixel.
struct IconBits {
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_color = true;
  std::vector<uint8_t> bgra;
  std::vector<uint8_t> mask;
};
Result<IconBits> load_icon_resource(int resource_id, int width, int height);

}  // namespace plat
