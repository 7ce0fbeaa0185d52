// Globs over whole texts: window labels of the grants and the opener's URL
// scope. "*" is any run of characters (also "/"), "?" one character, and
// "[...]" a class with ranges ("a-z") and negation ("[!...]"). Matching is
// case-sensitive and always spans the whole text.
#pragma once

#include "platform/types.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ctx {

class Glob {
 public:
  // Fails on an unclosed class or an empty one ("[]" has nothing to close it).
  static plat::Result<Glob> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Range {
    char32_t lo, hi;
  };
  struct Token {
    enum Kind { Literal, Any, Star, Class } kind;
    std::u32string literal;     // Literal
    std::vector<Range> ranges;  // Class
    bool negated = false;       // Class
  };

  Glob() = default;
  static bool class_has(const Token& t, char32_t c);

  std::string source_;
  std::vector<Token> tokens_;
  bool plain_ = false;  // no wildcard at all: an exact comparison
};

}  // namespace ctx
