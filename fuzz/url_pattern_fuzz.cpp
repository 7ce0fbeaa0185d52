// URL patterns of the grants (input: the pattern, then on the next line a
// URL). Compiling fails cleanly or gives a pattern whose answer depends on
// the parsed URL only, not on how its text was written.
#include "context/url_pattern.hpp"
#include "harness/harness.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(fuzz::text(data, size), 2);
  const auto pattern = ctx::UrlPattern::compile(f[0]);
  if (!pattern) {
    fuzz::check(!pattern.error().empty(), "a failed compile without its cause", f[0]);
    return 0;
  }
  for (size_t c = 0; c < ctx::UrlPattern::kComponents; ++c)
    (void)pattern->component(static_cast<ctx::UrlPattern::Component>(c));
  if (f.size() < 2) return 0;
  const bool matched = pattern->test(f[1]);
  const auto parsed = url::parse(f[1]);
  if (!parsed) {
    fuzz::check(!matched, "a URL that does not parse matched", f[1]);
    return 0;
  }
  const std::string href = parsed.url->href();
  fuzz::check(pattern->test(href) == matched, "a pattern told a URL from its own href",
              std::string(f[0]) + " / " + std::string(f[1]) + " / " + href);
  return 0;
}
