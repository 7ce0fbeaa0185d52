// The URL parser, alone and against a base (input: the URL, then on the
// next line an optional base), and the host conversions it is built on.
// What parses serialises to an href that parses again to the same href.
#include "context/url/url.hpp"
#include "harness/harness.hpp"

#include <optional>
#include <string>

namespace {

void check_reparses(const url::Url& u) {
  const std::string href = u.href();
  const url::ParseResult again = url::parse(href);
  fuzz::check(bool(again), "an href does not parse again", href + ": " + again.error);
  fuzz::check(again.url->href() == href, "an href parses to another href", href + " -> " + again.url->href());
  // Every getter the shell reads.
  (void)u.origin(), (void)u.host_port(), (void)u.pathname(), (void)u.search(), (void)u.hash(), (void)u.query_pairs();
}

// ASCII without a forbidden domain code point.
bool plain_domain(std::string_view domain) {
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  for (unsigned char c : domain)
    if (c <= 0x20 || c >= 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(fuzz::text(data, size), 2);
  std::optional<url::Url> base;
  if (f.size() == 2) {
    url::ParseResult b = url::parse(f[1]);
    if (!b) return 0;
    base = std::move(b.url);
  }
  const url::ParseResult r = url::parse(f[0], base ? &*base : nullptr);
  if (r) check_reparses(*r.url);
  else fuzz::check(!r.error.empty(), "a failure without its cause", f[0]);

  for (bool strict : {false, true}) {
    if (const auto ascii = url::domain_to_ascii(f[0], strict))
      fuzz::check(plain_domain(*ascii), "domain_to_ascii gave a forbidden domain code point", *ascii);
  }
  (void)url::form_urlencoded_parse(f[0]);
  return 0;
}
