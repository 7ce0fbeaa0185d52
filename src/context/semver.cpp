/*
 * Parses and prints semantic versions of the form MAJOR.MINOR.PATCH[-pre][+build]. parse_semver
 * splits off the build metadata at the first '+', then the pre-release at the first '-' of what
 * remains, and then splits the core at its first two dots. text() joins the parts back together.
 */
#include "context/semver.hpp"

#include <cctype>

namespace ctx {

std::string SemVer::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

namespace {

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when `strict_numbers`.
bool identifiers(std::string_view s, bool strict_numbers) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    // Pre-release numbers like "01" are rejected, but build identifiers pass false and may keep
    // leading zeros.
    if (strict_numbers && numeric(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool number(std::string_view s, uint64_t& out) {
  // Leading zeros are refused, and the 19-digit cap keeps stoull from overflowing:
  // 9999999999999999999 is below 2^64, which is about 1.8e19.
  if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = std::stoull(std::string(s));
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<SemVer> {
    if (error) *error = why;
    return std::nullopt;
  };
  SemVer v;
  std::string_view rest = text;
  // Build metadata is split off first because it may contain '-': "1.0.0+a-b" keeps "a-b" as build
  // and has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!identifiers(rest.substr(plus + 1), false)) return fail("invalid build metadata");
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!identifiers(rest.substr(dash + 1), true)) return fail("invalid pre-release identifier");
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  const size_t a = rest.find('.');
  const size_t b = a == std::string_view::npos ? a : rest.find('.', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos) return fail("unexpected end of input while parsing version");
  if (!number(rest.substr(0, a), v.major)) return fail("invalid major version number");
  if (!number(rest.substr(a + 1, b - a - 1), v.minor)) return fail("invalid minor version number");
  if (!number(rest.substr(b + 1), v.patch)) return fail("invalid patch version number");
  return v;
}

}  // namespace ctx
