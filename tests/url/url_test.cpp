// Focused parser tests beyond the wpt data: the failure descriptions that
// pages see, hosts that only look like the VEZA host, the record fields the
// shell reads, form-urlencoded pairs and the encode sets.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "context/url/percent_encoding.hpp"
#include "context/url/url.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FailureCase {
  const char* input;
  const char* base;  // nullptr: none
  const char* error;
};

// Each case is parsed on its own and the error text is compared exactly, so any change to a
// failure message in the parser has to be made in this table too.
TEST(UrlFailure, DescribesTheCause) {
  const FailureCase cases[] = {
      {"https://", nullptr, "empty host"},
      {"https://user@/x", nullptr, "empty host"},
      {"https://user:pass@:8080/", nullptr, "empty host"},
      {"sc://:1/", nullptr, "empty host"},
      {"https://\xEF\xBF\xBD.com/", nullptr, "invalid international domain name"},
      {"https://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
      {"https://%C2%AD/", nullptr, "invalid international domain name"},  // maps to nothing
      {"https://%FF.com/", nullptr, "invalid international domain name"},  // not UTF-8
      {"https://\xE2\x80\x8D.example/", nullptr, "invalid international domain name"},
      {"https://h:65536/", nullptr, "invalid port number"},
      {"https://h:99999999999999999999/", nullptr, "invalid port number"},
      {"https://h:8a/", nullptr, "invalid port number"},
      {"https://h:-1/", nullptr, "invalid port number"},
      {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"https://0x100000000/", nullptr, "invalid IPv4 address"},
      {"https://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"https://09/", nullptr, "invalid IPv4 address"},
      {"https://[::1/", nullptr, "invalid IPv6 address"},
      {"https://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"https://[::1.2.3.04]/", nullptr, "invalid IPv6 address"},
      {"sc://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"https://a<b/", nullptr, "invalid domain character"},
      {"https://a%25b/", nullptr, "invalid domain character"},
      {"https://veza.example.com%00.evil.com/", nullptr, "invalid domain character"},
      {"https://evil\xEF\xBC\x8Fveza.example.com/", nullptr, "invalid domain character"},  // fullwidth "/"
      {"sc://a^b/", nullptr, "invalid domain character"},
      {"veza.example.com/x", nullptr, "relative URL without a base"},
      {"//veza.example.com/", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    std::optional<url::Url> base;
    // The base text is parsed first and kept in an optional, so the pointer passed below stays
    // valid for the call. If the base itself fails to parse, base stays empty and the input is
    // parsed with no base.
    if (c.base != nullptr) base = url::parse(c.base).url;
    const url::ParseResult r = url::parse(c.input, base ? &*base : nullptr);
    // Gtest evaluates the streamed message only when the expectation fails, which here means r
    // succeeded, so r.url is set whenever href() is called.
    EXPECT_FALSE(r) << c.input << " parsed to " << r.url->href();
    EXPECT_EQ(r.error, c.error) << c.input;
  }
}

// The length check must come before anything reads the input: the pages
// below are not even readable.
TEST(UrlFailure, InputOver4GiBIsRefusedUnread) {
  // This is 2^32 + 1 bytes, which is 4294967297 and one byte past 4 GiB, so the length alone is
  // enough to cross the limit.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  // With PROT_NONE, any read of the region faults. MAP_NORESERVE keeps the mapping from reserving
  // backing memory. A parser that touched even one byte would crash the test instead of returning
  // the error.
  void* mem = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const url::ParseResult r = url::parse(std::string_view(static_cast<const char*>(mem), size));
  munmap(mem, size);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, "URLs more than 4 GB are not supported");
}

// A null host means the parse must fail. The username is compared in its serialised form, so an
// '@' inside the userinfo appears as "%40".
struct HostCase {
  const char* input;
  const char* host;  // nullptr: must fail
  const char* username;
};

// Every host decision compares the parsed host with VEZA_HOST, so these
// inputs must come out as the host a browser would contact.
TEST(UrlHost, LookalikesOfTheTrustedHost) {
  const HostCase cases[] = {
      {"https://veza.example.com.evil.com/", "veza.example.com.evil.com", ""},
      {"https://veza.example.com%2eevil.com/", "veza.example.com.evil.com", ""},
      {"https://user@veza.example.com/", "veza.example.com", "user"},
      {"https://veza.example.com@evil.com/", "evil.com", "veza.example.com"},
      {"https://veza.example.com:x@evil.com/", "evil.com", "veza.example.com"},
      {"https://veza.example.com%2F@evil.com/", "evil.com", "veza.example.com%2F"},
      {"https://a@b@veza.example.com/", "veza.example.com", "a%40b"},
      {"https://VEZA.Example.COM./", "veza.example.com.", ""},
      {"https://ve%7Aa.example.com/", "veza.example.com", ""},
      {"https://veza.exa\tmple.com/", "veza.example.com", ""},
      {" \x01https://veza.example.com/\n ", "veza.example.com", ""},
      {"https://veza.example.com\\@evil.com/", "veza.example.com", ""},
      {"https://evil.com\\veza.example.com/", "evil.com", ""},
      {"https://veza.example.com#@evil.com", "veza.example.com", ""},
      {"https://veza.example.com?@evil.com", "veza.example.com", ""},
      {"https:veza.example.com/", "veza.example.com", ""},
      {"https:\\\\veza.example.com:443/", "veza.example.com", ""},
      {"https://veza\xE3\x80\x82" "example\xE3\x80\x82" "com/", "veza.example.com", ""},  // U+3002
      {"https://\xEF\xBD\x96\xEF\xBD\x85\xEF\xBD\x9A\xEF\xBD\x81.example.com/", "veza.example.com", ""},
      {"https://\xE1\xBA\x9E.example.com/", "xn--zca.example.com", ""},  // capital sharp s, not "ss"
      {"https://veza.example.com\xE2\x80\x8B/", "veza.example.com", ""},  // zero-width space is ignored
      {"https://veza.example.com\xE2\x80\x8E/", nullptr, ""},           // left-to-right mark is not
  };
  for (const auto& c : cases) {
    const url::ParseResult r = url::parse(c.input);
    if (c.host == nullptr) {
      EXPECT_FALSE(r) << c.input << " parsed to " << r.url->href();
      continue;
    }
    // ASSERT stops this test at the first unexpected failure, because the checks below dereference
    // r.url.
    ASSERT_TRUE(r) << c.input << ": " << r.error;
    EXPECT_EQ(r.url->scheme, "https") << c.input;
    EXPECT_EQ(r.url->host_kind, url::HostKind::Domain) << c.input;
    EXPECT_EQ(r.url->host, c.host) << c.input;
    EXPECT_EQ(r.url->username, c.username) << c.input;
    // No case expects a port. In "https:\\\\veza.example.com:443/", the default port 443 is
    // dropped rather than stored.
    EXPECT_FALSE(r.url->port.has_value()) << c.input;
  }
}

// The record's own fields, which the shell reads directly.
TEST(UrlRecord, FieldsOfEachKindOfUrl) {
  {
    // Scheme and host are lower-cased, "/a/b/../c" collapses to the segments "a" and "c", and
    // query and fragment are stored without their leading '?' and '#'.
    const auto u = url::parse("HTTPS://u:p@H.Example:8443/a/b/../c?q=1#f").url;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_TRUE(u->is_special());
    EXPECT_EQ(u->username, "u");
    EXPECT_EQ(u->password, "p");
    EXPECT_EQ(u->host_kind, url::HostKind::Domain);
    EXPECT_EQ(u->host, "h.example");
    EXPECT_EQ(u->port, std::optional<uint16_t>(8443));
    EXPECT_EQ(u->path, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "f");
    // The port appears in host_port() and origin() because 8443 is not the default for https.
    EXPECT_EQ(u->host_port(), "h.example:8443");
    EXPECT_EQ(u->origin(), "https://h.example:8443");
  }
  const struct {
    const char* input;
    url::HostKind kind;
    const char* host;
  } hosts[] = {
      {"http://0x7f.1/", url::HostKind::Ipv4, "127.0.0.1"},
      {"http://[0:0::1]/", url::HostKind::Ipv6, "[::1]"},
      {"http://[::ffff:192.168.0.1]/", url::HostKind::Ipv6, "[::ffff:c0a8:1]"},
      {"sc://Opaque%41/", url::HostKind::Opaque, "Opaque%41"},
      {"sc:///x", url::HostKind::Empty, ""},
      {"file://localhost/x", url::HostKind::Empty, ""},
      {"sc:/x", url::HostKind::None, ""},
  };
  for (const auto& h : hosts) {
    const auto u = url::parse(h.input).url;
    ASSERT_TRUE(u) << h.input;
    EXPECT_EQ(u->host_kind, h.kind) << h.input;
    EXPECT_EQ(u->host, h.host) << h.input;
  }
  {
    // With an opaque path, the text between the scheme and the query goes into opaque, path stays
    // empty, and the origin serialises as "null".
    const auto u = url::parse("mailto:a@b?subject=x").url;
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->opaque_path);
    EXPECT_EQ(u->opaque, "a@b");
    EXPECT_TRUE(u->path.empty());
    EXPECT_EQ(u->origin(), "null");
  }
  {
    // An empty query is kept as present; it still shows as "".
    const auto with = url::parse("https://h/?").url;
    // search() gives "" for an empty query just as for a missing one. Only query.has_value() or
    // href() tells the two apart.
    const auto without = url::parse("https://h/").url;
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->query, "");
    EXPECT_EQ(with->href(), "https://h/?");
    EXPECT_EQ(with->search(), "");
    EXPECT_FALSE(without->query.has_value());
  }
}

// Raw input bytes that are not UTF-8 read as U+FFFD; percent-encoded bytes
// stay as they are.
TEST(UrlInput, InvalidUtf8ReadsAsReplacementCharacter) {
  // Each raw invalid byte becomes U+FFFD and is then percent-encoded as its three UTF-8 bytes,
  // while an existing "%FF" passes through untouched. In the tab case, each of the three stray
  // bytes yields its own replacement.
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"https://h/\xFF", "https://h/%EF%BF%BD"},
      {"https://h/%FF", "https://h/%FF"},
      {"https://h/?\xC3", "https://h/?%EF%BF%BD"},
      {"sc://\xE2\x82/", "sc://%EF%BF%BD/"},
      // A tab inside a broken sequence does not join its halves into "€".
      {"https://h/\xE2\t\x82\xAC", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    const url::ParseResult r = url::parse(c.input);
    ASSERT_TRUE(r) << c.href << ": " << r.error;
    EXPECT_EQ(r.url->href(), c.href);
  }
}

// Input is split on '&' and empty pieces are dropped. The first '=' separates name from value, and
// '+' becomes a space before percent-decoding, so "%2B" still yields a literal '+'. Malformed
// escapes stay as they are, and decoded bytes that are not UTF-8 become U+FFFD.
TEST(FormUrlencoded, ParsesPairs) {
  const struct {
    const char* input;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a%2Bb=%26%3D", {{"a+b", "&="}}},
      {"&&a&&", {{"a", ""}}},
      {"=x&y=", {{"", "x"}, {"y", ""}}},
      {"a==b", {{"a", "=b"}}},
      {"c=1&c=2", {{"c", "1"}, {"c", "2"}}},
      {"%zz=%4", {{"%zz", "%4"}}},
      {"%FF=%C3%A9", {{"\xEF\xBF\xBD", "\xC3\xA9"}}},
  };
  // The whole vector is compared, so both order and duplicate names matter: "c=1&c=2" must give
  // two pairs.
  for (const auto& c : cases) EXPECT_EQ(url::form_urlencoded_parse(c.input), c.pairs) << c.input;
}

// Only the query is read, so "#c=frag" is ignored. An absent query and an empty query both give no
// pairs. A raw space in the query comes back as a space after the parser encodes it and the form
// decoding reverses that.
TEST(FormUrlencoded, QueryPairsOfAUrl) {
  const struct {
    const char* input;
    Pairs pairs;
  } cases[] = {
      {"https://veza.example.com/meet/x?c=abc%20d+e&x#c=frag", {{"c", "abc d e"}, {"x", ""}}},
      {"https://veza.example.com/meet/x?c=a b&c=\xC3\xA9", {{"c", "a b"}, {"c", "\xC3\xA9"}}},
      {"https://veza.example.com/meet/x", {}},
      {"https://veza.example.com/meet/x?", {}},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input).url;
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->query_pairs(), c.pairs) << c.input;
  }
}

TEST(PercentEncoding, EachSetEncodesItsCodePoints) {
  // The input holds control bytes, a space, ASCII punctuation, DEL and two bytes at or above 0x80,
  // so each set's boundary shows up in one string.
  const std::string input = "a\x01 \"#<>`?^{}/:;=@[\\]|$%&+,!'()~\x7F\xC3\xA9";
  const struct {
    url::EncodeSet set;
    const char* expected;
  } cases[] = {
      {url::EncodeSet::C0Control, "a%01 \"#<>`?^{}/:;=@[\\]|$%&+,!'()~%7F%C3%A9"},
      {url::EncodeSet::Fragment, "a%01%20%22#%3C%3E%60?^{}/:;=@[\\]|$%&+,!'()~%7F%C3%A9"},
      {url::EncodeSet::Query, "a%01%20%22%23%3C%3E`?^{}/:;=@[\\]|$%&+,!'()~%7F%C3%A9"},
      {url::EncodeSet::SpecialQuery, "a%01%20%22%23%3C%3E`?^{}/:;=@[\\]|$%&+,!%27()~%7F%C3%A9"},
      {url::EncodeSet::Path, "a%01%20%22%23%3C%3E%60%3F%5E%7B%7D/:;=@[\\]|$%&+,!'()~%7F%C3%A9"},
      {url::EncodeSet::Userinfo,
       "a%01%20%22%23%3C%3E%60%3F%5E%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!'()~%7F%C3%A9"},
      {url::EncodeSet::Component,
       "a%01%20%22%23%3C%3E%60%3F%5E%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!'()~%7F%C3%A9"},
      {url::EncodeSet::FormUrlencoded,
       "a%01%20%22%23%3C%3E%60%3F%5E%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%27%28%29%7E%7F%C3%A9"},
  };
  // The sets mostly grow row by row, but Query leaves '`' unencoded where Fragment encodes it. A
  // literal '%' is encoded only from Component on.
  for (const auto& c : cases)
    EXPECT_EQ(url::percent_encode(input, c.set), c.expected) << static_cast<int>(c.set);
  // Malformed escapes such as "%zz", "%4" and a trailing '%' are kept verbatim, and lower-case hex
  // in "%c3" is accepted.
  EXPECT_EQ(url::percent_decode("%41%zz%4%c3%A9%"), "A%zz%4\xC3\xA9%");
}

// Strict mode also applies the DNS length limits; the lax mode that the
// parser uses does not.
TEST(DomainToAscii, StrictModeChecksDnsLengths) {
  // A 63-byte label is accepted in both modes, while a 64-byte label fails only in strict mode.
  // The empty label in "a..b" is likewise refused only in strict mode. '<' and empty input fail in
  // both modes.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  const struct {
    std::string input;
    std::optional<std::string> lax;
    std::optional<std::string> strict;
  } cases[] = {
      {"EXAMPLE.com", "example.com", "example.com"},
      {"B\xC3\xBC" "cher.de", "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"a..b", "a..b", std::nullopt},
      {label63 + ".com", label63 + ".com", label63 + ".com"},
      {label64 + ".com", label64 + ".com", std::nullopt},
      {"a<b", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::domain_to_ascii(c.input, false), c.lax) << c.input;
    EXPECT_EQ(url::domain_to_ascii(c.input, true), c.strict) << c.input;
  }
}

// The IDNA processor is shared by all threads.
TEST(UrlThreads, ConcurrentInternationalHosts) {
  const char* inputs[] = {("https://b\xC3\xBC" "cher.de/"), "https://fa\xC3\x9F.de/", "https://\xE2\x99\xA5.net/",
                          "https://\xEF\xBF\xBD.com/"};
  // Reference results come from single-threaded parses first. For an input that fails, the error
  // text stands in for the host.
  std::vector<std::string> expected;
  for (const char* in : inputs) {
    const auto r = url::parse(in);
    expected.push_back(r ? r.url->host : r.error);
  }
  std::vector<std::thread> threads;
  // Each thread counts into its own slot of this fixed-size vector, so no counter is written by
  // two threads. The vector is never resized while the threads run.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread makes 200 parses, cycling through the inputs with i % 4, so every input is
      // parsed 50 times per thread.
      for (int i = 0; i < 200; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % expected.size();
        const auto r = url::parse(inputs[k]);
        if ((r ? r.url->host : r.error) != expected[k]) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  // All threads are joined before mismatches is read, so the counts are final.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  // Two hosts are pinned to known values, so agreement across threads cannot hide a wrong result
  // that every thread shares.
  EXPECT_EQ(expected[0], "xn--bcher-kva.de");
  EXPECT_EQ(expected[1], "xn--fa-hia.de");
}

}  // namespace
