#include "context/glob.hpp"

#include "context/utf8.hpp"

namespace ctx {

namespace {

// Invalid UTF-8 bytes come out above the Unicode range, one per byte, so
// that they still compare exactly with themselves and match "?" once.
constexpr char32_t kRawByte = 0x110000;

// Decodes the code point at `i` and advances `i` past it.
char32_t next_cp(std::string_view s, size_t& i) {
  if (const auto d = utf8::decode(s, i)) {
    i += d->length;
    return d->code_point;
  }
  return kRawByte + static_cast<unsigned char>(s[i++]);
}

}  // namespace

plat::Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.source_ = std::string(pattern);
  g.plain_ = pattern.find_first_of("*?[") == std::string_view::npos;
  if (g.plain_) return g;

  std::u32string cps;
  for (size_t i = 0; i < pattern.size();) cps.push_back(next_cp(pattern, i));

  auto literal = [&](char32_t c) {
    if (g.tokens_.empty() || g.tokens_.back().kind != Token::Literal) g.tokens_.push_back({Token::Literal, {}, {}, false});
    g.tokens_.back().literal.push_back(c);
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == U'*') {
      // Consecutive stars mean the same as one.
      if (g.tokens_.empty() || g.tokens_.back().kind != Token::Star) g.tokens_.push_back({Token::Star, {}, {}, false});
    } else if (c == U'?') {
      g.tokens_.push_back({Token::Any, {}, {}, false});
    } else if (c == U'[') {
      Token t{Token::Class, {}, {}, false};
      size_t j = i + 1;
      if (j < cps.size() && cps[j] == U'!') {
        t.negated = true;
        ++j;
      }
      const size_t first = j;
      bool closed = false;
      while (j < cps.size()) {
        // A "]" right after the opening (or its "!") is a member, not the end.
        if (cps[j] == U']' && j != first) {
          closed = true;
          break;
        }
        char32_t lo = cps[j];
        if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
          char32_t hi = cps[j + 2];
          if (hi < lo) return plat::Error{"invalid range in character class of glob '" + g.source_ + "'"};
          t.ranges.push_back({lo, hi});
          j += 3;
        } else {
          t.ranges.push_back({lo, lo});
          ++j;
        }
      }
      if (!closed) return plat::Error{"unclosed character class in glob '" + g.source_ + "'"};
      g.tokens_.push_back(std::move(t));
      i = j;
    } else {
      literal(c);
    }
  }
  return g;
}

bool Glob::class_has(const Token& t, char32_t c) {
  bool in = false;
  for (const Range& r : t.ranges) {
    if (c >= r.lo && c <= r.hi) {
      in = true;
      break;
    }
  }
  return in != t.negated;
}

bool Glob::matches(std::string_view text) const {
  if (plain_) return text == source_;

  // Classic wildcard matching: on a mismatch, let the last star swallow one
  // more code point and retry from just after it. Positions are (token,
  // offset in a literal token) on the pattern side and bytes on the text side.
  size_t p = 0, off = 0, t = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  const size_t n = tokens_.size();
  while (t < text.size()) {
    if (p < n && tokens_[p].kind == Token::Star) {
      star_p = p++;
      off = 0;
      star_t = t;
      continue;
    }
    if (p < n) {
      size_t after = t;
      const char32_t c = next_cp(text, after);
      const Token& tok = tokens_[p];
      bool ok = false;
      switch (tok.kind) {
        case Token::Literal:
          ok = tok.literal[off] == c;
          break;
        case Token::Any:
          ok = true;
          break;
        case Token::Class:
          ok = class_has(tok, c);
          break;
        case Token::Star:
          break;
      }
      if (ok) {
        t = after;
        if (tok.kind == Token::Literal && ++off < tok.literal.size()) continue;
        ++p;
        off = 0;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    off = 0;
    next_cp(text, star_t);
    t = star_t;
  }
  while (p < n && tokens_[p].kind == Token::Star && off == 0) ++p;
  return p == n && off == 0;
}

}  // namespace ctx
