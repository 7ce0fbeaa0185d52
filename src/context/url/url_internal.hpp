// Pieces shared by the URL parser's translation units; not for other users.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "context/url/url.hpp"

namespace url::detail {

// Failure descriptions. Callers show these texts to pages, keep them stable.
inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidIdn = "invalid international domain name";
inline constexpr const char* kInvalidPort = "invalid port number";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
inline constexpr const char* kInvalidDomainChar = "invalid domain character";
inline constexpr const char* kNoBase = "relative URL without a base";
inline constexpr const char* kCannotBeBase = "relative URL with a cannot-be-a-base base";
inline constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// ---- encode sets as bit masks over one byte table ----

enum : uint8_t {
  kSetC0 = 1u << 0,
  kSetFragment = 1u << 1,
  kSetQuery = 1u << 2,
  kSetSpecialQuery = 1u << 3,
  kSetPath = 1u << 4,
  kSetUserinfo = 1u << 5,
  kSetComponent = 1u << 6,
  kSetForm = 1u << 7,
};

inline constexpr std::array<uint8_t, 256> kEncodeTable = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    const bool form = component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
    t[static_cast<std::size_t>(c)] = static_cast<uint8_t>(
        (c0 ? kSetC0 : 0) | (fragment ? kSetFragment : 0) | (query ? kSetQuery : 0) |
        (special_query ? kSetSpecialQuery : 0) | (path ? kSetPath : 0) |
        (userinfo ? kSetUserinfo : 0) | (component ? kSetComponent : 0) | (form ? kSetForm : 0));
  }
  return t;
}();

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void encode_byte(std::string& out, unsigned char b) {
  const char esc[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 15]};
  out.append(esc, 3);
}

// Appends `in` with every byte of `mask`'s set percent-encoded; plain runs
// are copied in one go.
inline void encode_append(std::string& out, std::string_view in, uint8_t mask) {
  const char* p = in.data();
  const char* const end = p + in.size();
  while (p < end) {
    const char* run = p;
    while (p < end && (kEncodeTable[static_cast<unsigned char>(*p)] & mask) == 0) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p < end) encode_byte(out, static_cast<unsigned char>(*p++));
  }
}

inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// ---- UTF-8 ----

// True when `s` is well-formed UTF-8.
bool utf8_valid(std::string_view s);
// Appends `s` with every ill-formed sequence replaced by U+FFFD, the way the
// Encoding Standard's UTF-8 decoder does it.
void utf8_append_replacing(std::string& out, std::string_view s);

// ---- schemes ----

enum class SchemeKind : uint8_t { NotSpecial, Ftp, File, Http, Https, Ws, Wss };

SchemeKind scheme_kind(std::string_view scheme);
// The default port of a special scheme, or -1 (file and non-special schemes).
int default_port(SchemeKind kind);

// ---- hosts ----

// UTS 46 ToASCII of a UTF-8 domain in place, with the URL Standard's
// options (see url::domain_to_ascii), ICU converting at most about `chunk`
// UTF-16 units of whole labels a call; false on failure.
bool idna_to_ascii(std::string& s, bool be_strict, int32_t chunk);
// Small enough that ICU's work on a chunk stays short, large enough that a
// name DNS can carry (253 characters) is one chunk.
inline constexpr int32_t kIdnaChunk = 256;

// Runs the host parser on `input` (not opaque when `special`) and stores
// the serialised host and its kind in `u`. Returns a failure description or
// nullptr. On failure `u.host` holds nothing useful.
const char* parse_host(std::string_view input, bool special, Url& u);

}  // namespace url::detail
