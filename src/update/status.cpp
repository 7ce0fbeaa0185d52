#include "update/status.hpp"

#include "context/context.hpp"
#include "marker.hpp"
#include "text_util.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

// Never destroyed: the update loop and the check threads are never joined
// and may still touch them while the process runs its exit handlers.
Locked<Upd>& UPD = *new Locked<Upd>();
Locked<std::string>& UPD_JUST = *new Locked<std::string>();

namespace {

// An unsigned 32-bit decimal: one optional '+', then digits only.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::string read_tries_file(const plat::App& app) {
  auto path = marker(app, "update-tries");
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return text;
}

}  // namespace

std::pair<std::string, uint32_t> upd_tries_from_content(std::string_view content) {
  if (!valid_utf8(content)) return {};
  const std::string_view text = trim_unicode_space(content);
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos) return {std::string(text), 0};
  std::string_view count = text.substr(bar + 1);
  count = count.substr(0, count.find('|'));  // later segments are ignored
  return {std::string(text.substr(0, bar)), parse_u32(trim_unicode_space(count)).value_or(0)};
}

void upd_state(std::string_view state, std::string_view version, std::string_view message) {
  std::lock_guard lock(UPD.mu);
  UPD.value.state = std::string(state);
  if (!version.empty()) UPD.value.version = std::string(version);
  UPD.value.message = std::string(message);
}

UpdSnapshot upd_snapshot() {
  std::lock_guard lock(UPD.mu);
  return {UPD.value.state, UPD.value.version, UPD.value.message};
}

std::pair<std::string, uint32_t> upd_tries(const plat::App& app) {
  return upd_tries_from_content(read_tries_file(app));
}

bool upd_blocked(const plat::App& app, std::string_view version) {
  if (version.empty()) return false;
  auto [v, n] = upd_tries(app);
  return v == version && n >= 2;
}

void upd_tries_settle(const plat::App& app) {
  const std::string current = ctx::app_version(app);
  const std::string v = upd_tries(app).first;
  // A file naming a newer version keeps counting across restarts.
  if (v.empty() || newer(v, current)) return;
  if (auto path = marker(app, "update-tries")) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  if (v == current) {
    std::lock_guard lock(UPD_JUST.mu);
    UPD_JUST.value = current;
  }
}

std::string upd_just_text() {
  std::lock_guard lock(UPD_JUST.mu);
  return UPD_JUST.value;
}

std::array<uint32_t, 3> ver_tuple(std::string_view text) {
  // Text that is not UTF-8 only comes from a broken caller; it is read untrimmed.
  std::string_view s = valid_utf8(text) ? trim_unicode_space(text) : text;
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::array<uint32_t, 3> out{0, 0, 0};
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t cut = s.find_first_of(".-+");
    const std::string_view seg = s.substr(0, cut);  // holds no '+': it separates here
    out[i] = parse_u32(valid_utf8(seg) ? trim_unicode_space(seg) : seg).value_or(0);
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

bool newer(std::string_view a, std::string_view b) { return ver_tuple(a) > ver_tuple(b); }
