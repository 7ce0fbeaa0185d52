/*
 * Turns the page's timer data into tray menu text and builds the page call for a chosen entry.
 * clip_txt bounds every label, iso_ms feeds elapsed_text with a start time, timer_menu_items pairs
 * each task id with its label, and timer_action_script splits its script resource once and splices
 * the quoted action and id into it.
 */
#include "timer_menu.hpp"

#include "js_literal.hpp"
#include "platform/json_read.hpp"
#include "platform/system.hpp"

#include <unicode/utf8.h>

#include <array>

namespace res {
extern const std::string_view script_timer_action;
}

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kDot = " \u00b7 ";

// U8_NEXT gives a negative value for an ill-formed sequence, which is not a control character
// here, so its bytes are copied like any other.
bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1f) || (c >= 0x7f && c <= 0x9f); }

// A decimal integer with one optional sign and nothing else.
std::optional<int64_t> field(std::string_view text, size_t at, size_t len) {
  if (text.size() < at + len) return std::nullopt;
  std::string_view f = text.substr(at, len);
  bool negative = false;
  if (!f.empty() && (f.front() == '+' || f.front() == '-')) {
    negative = f.front() == '-';
    f.remove_prefix(1);
  }
  if (f.empty()) return std::nullopt;
  int64_t v = 0;
  for (char ch : f) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return negative ? -v : v;
}

std::string string_or(const plat::Json* v, std::string fallback) {
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

}  // namespace

std::string clip_txt(std::string_view text, size_t max) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  size_t chars = 0;
  size_t cut = std::string::npos;  // byte length of the first `max` characters
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (is_control(c)) continue;
    // cut is set when the character after the first max arrives, so it is never npos at the resize
    // below; skipped control characters are not counted. Example: "abcdef" with max 3 sets cut to
    // 3 at "d" and returns "abc…".
    if (chars == max) cut = out.size();
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    ++chars;
  }
  if (chars <= max) return out;
  out.resize(cut);
  out += kEllipsis;
  return out;
}

std::optional<int64_t> iso_ms(std::string_view text) {
  auto year = field(text, 0, 4), month = field(text, 5, 2), day = field(text, 8, 2);
  auto hour = field(text, 11, 2), minute = field(text, 14, 2), second = field(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Days from the civil date, proleptic Gregorian, eras of 400 years.
  int64_t y = *year;
  int64_t m = *month;
  if (m < 3) {
    y -= 1;
    m += 9;
  } else {
    m -= 3;
  }
  // Floor division, so a negative year falls in the era below it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t d = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + (153 * m + 2) / 5 + *day;
  // Example: 1970-01-01T00:00:00 gives y 1969, m 10, era 4, yoe 369 and d 719469, so the result is
  // 0.
  return (d * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000 - 62162121600000;
}

std::string elapsed_text(const plat::Json& started_at, int64_t now_ms) {
  int64_t minutes = 0;
  if (started_at.is_string()) {
    const auto& s = started_at.get_ref<const std::string&>();
    if (s.size() >= 19) {
      // A negative clock counts as 0; a start after now gives a negative count, which is raised to
      // 0 below.
      if (auto started = iso_ms(s)) minutes = ((now_ms < 0 ? 0 : now_ms) - *started) / 60000;
    }
  }
  if (minutes < 0) minutes = 0;
  if (minutes <= 59) return std::to_string(minutes) + "m";
  const int64_t rest = minutes % 60;
  // Example: 125 minutes gives "2h 05m"; hours are not capped, so 1505 minutes gives "25h 05m".
  return std::to_string(minutes / 60) + "h " + (rest < 10 ? "0" : "") + std::to_string(rest) + "m";
}

std::vector<std::pair<std::string, std::string>> timer_menu_items(const plat::Json& tasks) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!tasks.is_array()) return out;
  for (const auto& task : tasks) {
    const plat::Json* id = plat::json::find(task, "id");
    if (!id || !id->is_string()) continue;
    // A missing or non-string title or project reads as empty; with a project the label takes 40
    // title characters and 18 project characters, otherwise the title gets 48.
    const std::string title = string_or(plat::json::find(task, "title"), "");
    const std::string project = string_or(plat::json::find(task, "project"), "");
    // The project form is chosen before control characters are dropped.
    std::string label = project.empty() ? clip_txt(title, 48)
                                        : clip_txt(title, 40) + std::string(kDot) + clip_txt(project, 18);
    out.emplace_back(id->get<std::string>(), std::move(label));
  }
  return out;
}

std::string timer_action_script(std::string_view action, std::string_view id) {
  // Split on first use and kept for later calls; 8 and 4 are the lengths of "@ACTION@" and "@ID@",
  // and "@ID@" is only searched for after "@ACTION@".
  static const auto parts = [] {
    const std::string_view t = res::script_timer_action;
    const size_t a = t.find("@ACTION@");
    const size_t b = a == std::string_view::npos ? a : t.find("@ID@", a);
    // A missing mark, or "@ID@" only before "@ACTION@", leaves b at npos and ends the process.
    if (b == std::string_view::npos) plat::fatal("the timer action script has lost its argument marks");
    return std::array<std::string_view, 3>{t.substr(0, a), t.substr(a + 8, b - a - 8), t.substr(b + 4)};
  }();
  std::string out(parts[0]);
  out += js_string_literal(action);
  out += parts[1];
  out += js_string_literal(id);
  out += parts[2];
  return out;
}
