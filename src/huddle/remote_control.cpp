#include "huddle/remote_control.hpp"

#include "context/url/url.hpp"
#include "huddle/loop_job.hpp"
#include "huddle/overlay_window.hpp"
#include "huddle/presence.hpp"
#include "huddle/share_monitor.hpp"
#include "platform/desktop.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

std::atomic<int32_t> CTRL_X{0};
std::atomic<int32_t> CTRL_Y{0};
std::atomic<int32_t> CTRL_W{0};
std::atomic<int32_t> CTRL_H{0};

namespace {

constexpr std::string_view kDefaultName = "A teammate";
constexpr size_t kNameMax = 40;
constexpr plat::PhysicalSize kBannerSize{440, 60};
constexpr const char* kLoopGone = "the event loop is not running";


bool name_char(UChar32 c) {
  if (c == ' ' || c == '-' || c == '.') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Arms on `rect` and replaces the banner: one job on the event loop, so
// that of overlapping calls (and the end of the call, which the loop runs
// too) each applies whole, one after another. The banner that stays is the
// last start's, on the rectangle stored with it, and no creation meets a
// banner of another start under its label.
plat::Result<std::string> arm_on_loop(const plat::App& app, const ScreenRect& rect,
                                      const std::optional<std::string>& url) {
  CTRL_X.exchange(rect.x);
  CTRL_Y.exchange(rect.y);
  CTRL_W.exchange(static_cast<int32_t>(rect.width));
  CTRL_H.exchange(static_cast<int32_t>(rect.height));
  CTRL_ON.exchange(true);  // after the rectangle: remote input reads them in the other order

  if (auto old = app.window("ctrl")) (void)old->destroy();
  if (!url) return plat::Error{"bad url"};

  auto banner = app.create_window(overlay_window_options("ctrl", "TALVEN remote control", *url));
  if (!banner) return plat::Error{banner.error()};
  (void)banner->set_size(kBannerSize);
  (void)banner->set_position(banner_position(rect));
  if (auto hwnd = banner->hwnd()) (void)plat::set_display_affinity(*hwnd, plat::kWdaExcludeFromCapture);
  (void)banner->show();
  return std::string("armed");
}

plat::Result<std::string> start(const plat::App& app, const plat::Window& window, const std::optional<std::string>& by,
                                std::optional<uint32_t> width, std::optional<uint32_t> height) {
  const ScreenRect rect = share_monitor(window, width, height, std::nullopt);
  const std::string name = banner_name_filter(by ? *by : std::string(kDefaultName));
  auto parsed = url::parse(std::string("https://") + VEZA_HOST + "/huddle-control-banner.html?by=" + urlencoding(name));
  const std::optional<std::string> url = parsed ? std::optional(parsed.url->href()) : std::nullopt;

  plat::Result<std::string> answer = plat::Error{kLoopGone};
  if (!run_on_loop(app, [&] { answer = arm_on_loop(app, rect, url); })) return plat::Error{kLoopGone};
  return answer;
}

}  // namespace

std::string banner_name_filter(std::string_view name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const auto n = static_cast<int32_t>(name.size());
  std::string out;
  size_t kept = 0;
  for (int32_t i = 0; i < n && kept < kNameMax;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !name_char(c)) continue;  // ill-formed bytes are dropped like any other character
    out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    ++kept;
  }
  return out;
}

std::string urlencoding(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.') {
      out += ch;
    } else if (b == ' ') {
      out += "%20";
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

plat::PhysicalPos banner_position(const ScreenRect& monitor) {
  const int32_t spare = wrap_sub(static_cast<int32_t>(monitor.width), static_cast<int32_t>(kBannerSize.width));
  const int32_t offset = std::max(0, spare / 2);  // truncates toward zero
  return {wrap_add(monitor.x, offset), wrap_add(monitor.y, 10)};
}

plat::Result<std::string> talven_remote_control(const plat::App& app, const plat::Window& window,
                                                const std::string& action, const std::optional<std::string>& by,
                                                std::optional<uint32_t> width, std::optional<uint32_t> height) {
  if (action == "start") return start(app, window, by, width, height);
  // On the loop as a start is, so a stop never falls between a start's arming and its banner.
  auto disarm = [&app] {
    CTRL_ON.exchange(false);  // before the banner goes
    if (auto banner = app.window("ctrl")) (void)banner->destroy();
  };
  if (!run_on_loop(app, disarm)) CTRL_ON.exchange(false);
  return std::string("stopped");
}
