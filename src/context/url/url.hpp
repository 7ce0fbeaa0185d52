// WHATWG URL parsing. Every host decision of the shell (permission
// check, huddle links, toast links, installer URLs) goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

enum class HostKind { None, Domain, Opaque, Ipv4, Ipv6, Empty };

// A parsed URL record. Components are stored already serialised as the
// URL Standard's API getters would show them without their punctuation.
struct Url {
  std::string scheme;                      // lower case, without ":"
  std::string username;                    // percent-encoded
  std::string password;                    // percent-encoded
  HostKind host_kind = HostKind::None;
  std::string host;                        // serialised host: "example.com", "1.2.3.4", "[::1]"; empty for None/Empty
  std::optional<uint16_t> port;            // absent when default or not given
  bool opaque_path = false;                // "mailto:x", "data:..."
  std::vector<std::string> path;           // segments when !opaque_path
  std::string opaque;                      // the path when opaque_path
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;     // without "#"

  bool is_special() const;
  bool has_host() const { return host_kind != HostKind::None; }

  // The URL Standard's API getters.
  std::string href() const;
  std::string protocol() const;            // "https:"
  std::string host_port() const;           // "example.com:8443" (the API's `host`)
  std::string hostname() const;            // "example.com"
  std::string port_text() const;           // "" or "8443"
  std::string pathname() const;            // "/a/b"
  std::string search() const;              // "" or "?q"
  std::string hash() const;                // "" or "#f"
  std::string origin() const;              // "https://example.com" or "null"

  // application/x-www-form-urlencoded pairs of the query (empty when none).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
};

struct ParseResult {
  std::optional<Url> url;                  // set on success
  std::string error;                       // on failure: "empty host", "invalid port number", ...
  explicit operator bool() const { return url.has_value(); }
};

// Parses `input` against an optional base, as the URL Standard's basic URL parser.
// `input` is UTF-8; bytes that are not read as U+FFFD. Inputs over 4 GiB fail.
// Thread-safe.
ParseResult parse(std::string_view input, const Url* base = nullptr);

// The URL Standard's domain to ASCII (UTS 46 with the standard's options);
// nullopt on failure. `domain` is UTF-8, already percent-decoded.
// UseSTD3ASCIIRules is off in both modes; `be_strict` adds the DNS length
// checks and sends ASCII domains through UTS 46 too. The result never
// contains a forbidden domain code point.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// application/x-www-form-urlencoded parsing of a byte string: "+" is a
// space, escapes are decoded, names and values come out as UTF-8 (bytes that
// are not UTF-8 become U+FFFD).
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);

}  // namespace url
