#include "update/status.hpp"

#include "context/context.hpp"
#include "marker.hpp"
#include "replace_file.hpp"
#include "text_util.hpp"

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
  return read_own_file(*path).value_or(std::string());
}

// Text that is not UTF-8 only comes from a broken caller; it is left untrimmed.
std::string_view trimmed(std::string_view text) { return valid_utf8(text) ? trim_unicode_space(text) : text; }

}  // namespace

std::pair<std::string, uint32_t> upd_tries_from_content(std::string_view content) {
  if (!valid_utf8(content)) return {};
  const std::string_view text = trim_unicode_space(content);
  // The count never holds a bar, the version may: what stands after the
  // last one is the count, so a version is read back as it was written.
  const size_t bar = text.rfind('|');
  if (bar == std::string_view::npos) return {std::string(text), 0};
  return {std::string(text.substr(0, bar)), parse_u32(trim_unicode_space(text.substr(bar + 1))).value_or(0)};
}

bool same_version_text(std::string_view a, std::string_view b) { return trimmed(a) == trimmed(b); }

bool upd_tries_note(const plat::App& app, std::string_view version, uint32_t count) {
  const std::string record = std::string(version) + "|" + std::to_string(count);
  // A try that would not read back as counted must not start an installer.
  const auto [v, n] = upd_tries_from_content(record);
  if (record.size() > kOwnFileMaxBytes || n != count || !same_version_text(v, version)) return false;
  auto path = marker(app, "update-tries");
  return path && replace_file(*path, record);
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
  if (trimmed(version).empty()) return false;
  auto [v, n] = upd_tries(app);
  return same_version_text(v, version) && n >= 2;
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
  if (same_version_text(v, current)) {
    std::lock_guard lock(UPD_JUST.mu);
    UPD_JUST.value = current;
  }
}

std::string upd_just_text() {
  std::lock_guard lock(UPD_JUST.mu);
  return UPD_JUST.value;
}

std::array<uint32_t, 3> ver_tuple(std::string_view text) {
  std::string_view s = trimmed(text);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::array<uint32_t, 3> out{0, 0, 0};
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t cut = s.find_first_of(".-+");
    const std::string_view seg = s.substr(0, cut);  // holds no '+': it separates here
    out[i] = parse_u32(trimmed(seg)).value_or(0);
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

bool newer(std::string_view a, std::string_view b) { return ver_tuple(a) > ver_tuple(b); }
