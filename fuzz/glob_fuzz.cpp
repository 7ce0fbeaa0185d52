// Globs of window labels and URL scopes (input: the pattern, then on the
// next line the text). Where both are UTF-8, matching agrees with a plain
// table-filling matcher over code points.
#include "context/glob.hpp"
#include "harness/harness.hpp"

#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Checks ctx::Glob against a small reference matcher. The pattern and the text are decoded to code
// points, the pattern is read into steps (literal, any, star, bracket class), and a table-filling
// matcher decides the match. Compilation must fail exactly where steps() returns nullopt, and
// matching must agree wherever both inputs are valid UTF-8 and the table stays small.
std::optional<std::u32string> code_points(std::string_view s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// A class step holds inclusive ranges; has() answers from the first range that contains x, and
// negated flips that answer, so '[!a-c]' rejects 'b' and accepts 'd'.
struct Step {
  enum Kind { Literal, Any, Star, Class };
  Step(Kind k, char32_t ch = 0) : kind(k), c(ch) {}
  Kind kind;
  char32_t c;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool negated = false;
  bool has(char32_t x) const {
    for (auto [lo, hi] : ranges)
      if (x >= lo && x <= hi) return !negated;
    return negated;
  }
};

// The pattern read as the header describes it; nullopt where compile must fail.
std::optional<std::vector<Step>> steps(const std::u32string& p) {
  std::vector<Step> out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*') out.emplace_back(Step::Star);
    else if (p[i] == U'?') out.emplace_back(Step::Any);
    else if (p[i] != U'[') out.emplace_back(Step::Literal, p[i]);
    else {
      Step s(Step::Class);
      size_t j = i + 1;
      if (j < p.size() && p[j] == U'!') s.negated = true, ++j;
      const size_t first = j;
      // A ']' right after '[' or '[!' is a member, not the close: '[]a]' is the class of ']' and
      // 'a'.
      for (; j < p.size() && !(p[j] == U']' && j != first); ++j) {
        // A '-' makes a range only when something other than ']' follows it, so '[a-]' holds 'a'
        // and '-'; a reversed range such as 'z-a' makes the whole pattern invalid.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          if (p[j + 2] < p[j]) return std::nullopt;
          s.ranges.push_back({p[j], p[j + 2]});
          j += 2;
        } else {
          s.ranges.push_back({p[j], p[j]});
        }
      }
      // Running off the end means there was no closing ']', so the pattern must not compile.
      if (j == p.size()) return std::nullopt;
      out.push_back(std::move(s));
      i = j;
    }
  }
  return out;
}

// matched[k]: the first k code points of the text match the steps so far.
bool reference_match(const std::vector<Step>& steps, const std::u32string& text) {
  std::vector<char> matched(text.size() + 1, 0), next(text.size() + 1);
  matched[0] = 1;
  for (const Step& s : steps) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t k = 0; k <= text.size(); ++k) {
      // A star matches empty (matched[k]) or extends its own match by one code point (next[k-1]),
      // so one left-to-right pass covers any length.
      if (s.kind == Step::Star) next[k] = matched[k] || (k > 0 && next[k - 1]);
      else if (k > 0 && matched[k - 1])
        next[k] = s.kind == Step::Any || (s.kind == Step::Literal ? text[k - 1] == s.c : s.has(text[k - 1]));
    }
    matched.swap(next);
  }
  return matched[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(fuzz::text(data, size), 2);
  // With no second line, the pattern is matched against itself.
  const std::string_view pattern = f[0], subject = f.size() == 2 ? f[1] : f[0];
  const auto glob = ctx::Glob::compile(pattern);
  const bool matched = glob && glob->matches(subject);

  const auto p = code_points(pattern), t = code_points(subject);
  if (!p || !t) return 0;
  const auto expected = steps(*p);
  fuzz::check(bool(glob) == bool(expected), glob ? "an invalid glob compiled" : "a valid glob did not compile",
              std::string(pattern) + (glob ? "" : ": " + glob.error()));
  // The product bounds the work of the reference table.
  if (!glob || expected->size() * t->size() > 200000) return 0;
  fuzz::check(matched == reference_match(*expected, *t), matched ? "a glob matched too much" : "a glob missed a match",
              std::string(pattern) + " / " + std::string(subject));
  return 0;
}
