// URL patterns of the grants' remote origins, compiled from a constructor
// string as the WHATWG URL Pattern standard parses it ("https://host/*"),
// with three adjustments: an absent or empty search or hash becomes "*",
// and an absent or empty pathname or a pathname of "/" becomes "*".
//
// Supported inside every component: fixed text (with "\" escapes) and "*"
// wildcards. Named groups, regular expressions, "{...}" groups and
// modifiers fail to compile.
#pragma once

#include "context/url/url.hpp"
#include "platform/types.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ctx {

namespace url_pattern_detail {

// One piece of a compiled component: a wildcard or fixed text.
struct Part {
  bool wildcard = false;
  std::string text;  // fixed text, already canonical
};

// A compiled component; no two fixed parts are adjacent.
struct Matcher {
  enum Kind { Any, Exact, General } kind = Any;
  std::string exact;        // Exact: the whole value
  std::vector<Part> parts;  // always: the compiled sequence
  bool matches(std::string_view value) const;
};

}  // namespace url_pattern_detail

class UrlPattern {
 public:
  enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
  static constexpr size_t kComponents = 8;

  static plat::Result<UrlPattern> compile(std::string_view constructor_string);

  // Parses `url`; a URL that does not parse matches nothing.
  bool test(std::string_view url) const;
  bool test(const url::Url& url) const;

  const std::string& source() const { return source_; }
  // The component's pattern as compiled ("https", "*", "veza.example.com", "").
  std::string component(Component c) const;

 private:
  using Part = url_pattern_detail::Part;
  using Matcher = url_pattern_detail::Matcher;

  UrlPattern() = default;

  std::string source_;
  std::array<Matcher, kComponents> comps_;
};

}  // namespace ctx
