#include "context/url_pattern.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using ctx::UrlPattern;

struct CompileCase {
  const char* source;
  // protocol, username, password, hostname, port, pathname, search, hash
  std::array<const char*, UrlPattern::kComponents> components;
};

const CompileCase kCompile[] = {
    // A host without a port gets the empty port; search and hash become "*".
    {"https://veza.example.com/*", {"https", "*", "*", "veza.example.com", "", "/*", "*", "*"}},
    // No path, or "/" alone, accepts any path.
    {"https://veza.example.com", {"https", "*", "*", "veza.example.com", "", "*", "*", "*"}},
    {"https://veza.example.com/", {"https", "*", "*", "veza.example.com", "", "*", "*", "*"}},
    // Empty search and hash become "*".
    {"https://h/p?#", {"https", "*", "*", "h", "", "/p", "*", "*"}},
    {"https://h/p?q=1#top", {"https", "*", "*", "h", "", "/p", "q=1", "top"}},
    // The default port of the scheme is the empty port; others stay.
    {"https://h:443/*", {"https", "*", "*", "h", "", "/*", "*", "*"}},
    {"https://h:8443/*", {"https", "*", "*", "h", "8443", "/*", "*", "*"}},
    {"HTTPS://h:0443/*", {"https", "*", "*", "h", "", "/*", "*", "*"}},
    {"http://h:*/*", {"http", "*", "*", "h", "*", "/*", "*", "*"}},
    // Fixed text is canonical: lower-case scheme and host, encoded path.
    {"HTTPS://VEZA.Example.COM/A b", {"https", "*", "*", "veza.example.com", "", "/A%20b", "*", "*"}},
    {"https://h/a/../b/*", {"https", "*", "*", "h", "", "/b/*", "*", "*"}},
    // Dot segments inside a piece after a wildcard stay within it.
    {"https://h/*a/./b/../c", {"https", "*", "*", "h", "", "/*a/c", "*", "*"}},
    {"https://h/*/a/../..", {"https", "*", "*", "h", "", "/*/", "*", "*"}},
    // User information.
    {"https://u@h/*", {"https", "u", "*", "h", "", "/*", "*", "*"}},
    // ":" followed by a name starts a named group, so the password separator is escaped.
    {"https://u\\:p@h/*", {"https", "u", "p", "h", "", "/*", "*", "*"}},
    {"https://*:*@h/*", {"https", "*", "*", "h", "", "/*", "*", "*"}},
    // Wildcards inside components.
    {"*://*.example.com/*", {"*", "*", "*", "*.example.com", "", "/*", "*", "*"}},
    {"http*://h/*/x*y", {"http*", "*", "*", "h", "", "/*/x*y", "*", "*"}},
    // An escaped "*" is text.
    {"https://h/a\\*b", {"https", "*", "*", "h", "", "/a\\*b", "*", "*"}},
    // A non-special scheme without "//": the rest is an opaque path.
    {"mailto:*", {"mailto", "*", "*", "", "", "*", "*", "*"}},
};

TEST(UrlPattern, CompilesConstructorStrings) {
  for (const auto& c : kCompile) {
    auto p = UrlPattern::compile(c.source);
    ASSERT_TRUE(p) << c.source << ": " << p.error();
    EXPECT_EQ(p->source(), c.source);
    for (size_t i = 0; i < UrlPattern::kComponents; ++i)
      EXPECT_EQ(p->component(static_cast<UrlPattern::Component>(i)), c.components[i])
          << c.source << " component " << i;
  }
}

TEST(UrlPattern, RejectsWhatItDoesNotSupport) {
  const char* bad[] = {
      "/relative/*",                 // no base URL
      "veza.example.com",            // no protocol either
      "https://h/:id",               // named group
      "https://h/(\\d+)",            // regular expression
      "https://h/{a}?",              // group with modifier
      "https://h/a+",                // modifier
      "https://h/*?",                // modifier after a wildcard
      "https://h:http/*",            // port that is no number
      "https://h:99999/*",           // port out of range
      "https://exa mple.com/*",      // forbidden host code point
      "ht tp://h/*",                 // invalid protocol
      "https://h/a\\",               // trailing escape
      // Dot segments of a path piece that goes on from a wildcard's segment
      // would climb out of that segment.
      "https://h/*a/..",
      "https://h/x*a/../..",
      "https://h/*a/%2E%2E/b",
  };
  for (const char* s : bad) {
    auto p = UrlPattern::compile(s);
    EXPECT_FALSE(p) << s;
    if (!p) {
      EXPECT_NE(p.error().find(s), std::string::npos) << p.error();
    }
  }
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool match;
};

const MatchCase kMatch[] = {
    {"https://veza.example.com/*", "https://veza.example.com/", true},
    {"https://veza.example.com/*", "https://veza.example.com/employee-dashboard?tab=1#top", true},
    {"https://veza.example.com/*", "https://veza.example.com:443/x", true},
    {"https://veza.example.com/*", "https://veza.example.com:8443/x", false},
    {"https://veza.example.com/*", "http://veza.example.com/x", false},
    {"https://veza.example.com/*", "https://VEZA.EXAMPLE.COM/x", true},
    {"https://veza.example.com/*", "https://veza.example.com./x", false},
    {"https://veza.example.com/*", "https://user:pw@veza.example.com/x", true},
    {"https://veza.example.com/*", "https://veza.example.com@evil.com/x", false},
    {"https://veza.example.com/*", "https://veza.example.com.evil.com/x", false},
    {"https://veza.example.com/*", "https://notveza.example.com/x", false},
    {"https://veza.example.com/*", "not a url", false},
    {"https://veza.example.com/*", "", false},
    {"https://h:8443/*", "https://h:8443/a", true},
    {"https://h:8443/*", "https://h/a", false},
    {"http://h:*/*", "http://h/a", true},
    {"http://h:*/*", "http://h:1/a", true},
    {"https://h/p?q=1#top", "https://h/p?q=1#top", true},
    {"https://h/p?q=1#top", "https://h/p?q=2#top", false},
    {"https://h/p?q=1#top", "https://h/p?q=1", false},
    {"https://h/p", "https://h/p?any#thing", true},
    {"https://h/p", "https://h/pp", false},
    {"https://u\\:p@h/*", "https://u:p@h/", true},
    {"https://u\\:p@h/*", "https://u:q@h/", false},
    {"https://u\\:p@h/*", "https://h/", false},
    {"*://*.example.com/*", "wss://a.b.example.com/x", true},
    {"*://*.example.com/*", "https://example.com/x", false},
    {"http*://h/*/x*y", "https://h/a/b/xzzy", true},
    {"http*://h/*/x*y", "https://h/a/b/xzz", false},
    {"https://h/a\\*b", "https://h/a*b", true},
    {"https://h/a\\*b", "https://h/aXb", false},
    {"https://h/A b", "https://h/A%20b", true},
};

TEST(UrlPattern, MatchesParsedUrls) {
  for (const auto& c : kMatch) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->test(c.url), c.match) << c.pattern << " on " << c.url;
    if (auto u = url::parse(c.url)) {
      EXPECT_EQ(p->test(*u.url), c.match) << c.pattern << " on parsed " << c.url;
    }
  }
}

}  // namespace
