// Semantic versions (semver 2.0) for the application's own version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ctx {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // without "-"
  std::string build;  // without "+"
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

// Parses "1.6.11", "1.0.0-rc.1+b5"; the error names what is wrong.
std::optional<SemVer> parse_semver(std::string_view text, std::string* error = nullptr);

}  // namespace ctx
