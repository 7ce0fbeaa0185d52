#include "context/glob.hpp"

#include <gtest/gtest.h>

namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool match;
};

// Whole-text, case-sensitive matching with "*", "?" and bracket classes.
const GlobCase kCases[] = {
    // plain text: exact and whole
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "main2", false},
    {"main", "mai", false},
    {"", "", true},
    {"", "x", false},
    // "*": any run, including none and including "/"
    {"huddle-*", "huddle-", true},
    {"huddle-*", "huddle-42", true},
    {"huddle-*", "huddle", false},
    {"huddle-*", "xhuddle-1", false},
    {"popup-*", "popup-a/b/c", true},
    {"*", "", true},
    {"*", "any/thing at all", true},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYc-", false},
    {"*ab", "aab", true},
    {"*ab", "abab", true},
    {"*ab", "aba", false},
    {"a**b", "a/x/b", true},
    {"https://*", "https://veza.example.com/a?b#c", true},
    {"https://*", "http://x", false},
    {"mailto:*", "mailto:", true},
    // "?": exactly one character, a whole UTF-8 sequence
    {"ink?", "ink1", true},
    {"ink?", "ink", false},
    {"ink?", "ink12", false},
    {"?", "\xC3\xA9", true},
    {"??", "\xC3\xA9", false},
    {"a?c", "a/c", true},
    // bytes that are not UTF-8 are one character each and equal only themselves
    {"?", "\xFF", true},
    {"?", "\xC3", true},                   // a truncated sequence
    {"???", "\xE0\x80\x80", true},          // an overlong form
    {"?", "\xED\xA0\x80", false},           // a surrogate: three bytes
    {"a\xFF*", "a\xFF" "b", true},
    {"a\xFF", "a\xFE", false},
    {"[\xC3\xA9]", "\xC3\xA9", true},
    {"[!\xFF]", "\xFE", true},
    {"[!\xFF]", "\xFF", false},
    // classes, ranges, negation
    {"[abc]x", "bx", true},
    {"[abc]x", "dx", false},
    {"[a-c]", "b", true},
    {"[a-c]", "B", false},
    {"[!a-c]", "d", true},
    {"[!a-c]", "a", false},
    {"[!a-c]", "/", true},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[!]]", "a", true},
    {"[a-]", "-", true},
    {"[0-9][0-9]", "42", true},
    {"[0-9][0-9]", "4a", false},
    {"popup-[0-9]*", "popup-7/x", true},
    {"popup-[0-9]*", "popup-x7", false},
};

TEST(Glob, MatchesWholeTextCaseSensitively) {
  for (const auto& c : kCases) {
    auto g = ctx::Glob::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.text), c.match) << "glob '" << c.pattern << "' on '" << c.text << "'";
    EXPECT_EQ(g->source(), c.pattern);
  }
}

TEST(Glob, RejectsBrokenClasses) {
  for (const char* bad : {"[abc", "main[", "[!", "[]", "[z-a]"}) {
    auto g = ctx::Glob::compile(bad);
    EXPECT_FALSE(g) << bad;
  }
}

}  // namespace
