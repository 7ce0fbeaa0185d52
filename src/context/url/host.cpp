// Host parsing: domains (through ICU's UTS 46), IPv4, IPv6 and opaque hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/url/percent_encoding.hpp"
#include "context/url/url_internal.hpp"

namespace url::detail {
namespace {

// Bit flags stored in kHostTable; a byte may carry both.
enum : uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

// Built at compile time. Every byte forbidden in a host is also forbidden in a domain, which adds
// the C0 controls, '%' and 0x7F.
constexpr std::array<uint8_t, 256> kHostTable = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool host = false;
    switch (c) {
      case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
      case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        host = true;
        break;
      default:
        break;
    }
    const bool domain = host || c <= 0x1F || c == '%' || c == 0x7F;
    t[static_cast<std::size_t>(c)] =
        static_cast<uint8_t>((host ? kForbiddenHost : 0) | (domain ? kForbiddenDomain : 0));
  }
  return t;
}();

// True as soon as any byte carries one of the flag bits in `what`.
bool contains(std::string_view s, uint8_t what) {
  for (char c : s)
    if (kHostTable[static_cast<unsigned char>(c)] & what) return true;
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

enum class DomainStatus { Ok, Idna, Forbidden };

// The URL Standard's domain to ASCII, in place. An ASCII domain is only
// lower-cased when not strict (the Standard's fast path). The empty and the
// forbidden-code-point checks run in both modes, so no caller ever gets a
// host with a delimiter in it.
DomainStatus domain_to_ascii_in_place(std::string& s, bool be_strict) {
  // The non-strict ASCII fast path only lower-cases. All other input, and every strict call, goes
  // through ICU.
  if (!be_strict && is_ascii(s)) {
    for (char& c : s) c = ascii_lower(c);
  } else if (!idna_to_ascii(s, be_strict, kIdnaChunk)) {
    return DomainStatus::Idna;
  }
  if (s.empty()) return DomainStatus::Idna;
  if (contains(s, kForbiddenDomain)) return DomainStatus::Forbidden;
  return DomainStatus::Ok;
}

// ---- IPv4 ----

// Parts beyond 2^32 all fail the range checks, so the value saturates there.
constexpr uint64_t kIpv4Saturated = (uint64_t{1} << 32) + 1;

// "0x" or "0X" switches to hex. A leading '0' followed by more characters switches to octal, and
// anything else is decimal. So "0x1F" gives 31, "017" gives 15 and "09" fails because 9 is not
// below 8. A bare "0x" leaves no digits and gives 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : s) {
    int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Clamping keeps long digit strings from overflowing uint64_t; the clamped value still fails
    // every range check later.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// Decides whether a special host is to be read as IPv4. One trailing dot is ignored, and the last
// label must then be all decimal digits or "0x" followed only by hex digits. So "1.2.3." and
// "foo.0x" give true, and "example.com" gives false.
bool ends_in_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  if (digits) return true;
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  for (char c : last.substr(2))
    if (hex_value(static_cast<unsigned char>(c)) < 0) return false;
  return true;
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  // Only one trailing dot is dropped, so "1.2.3.4." still has four parts. A lone "." keeps its dot
  // and fails because its parts are empty.
  if (s.size() > 1 && s.back() == '.') s.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails before it is parsed.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last = numbers[count - 1];
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t ipv4 = last;
  // Each leading part takes one byte from the top down, which the earlier check has already
  // limited to 255.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

void serialize_ipv4(uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  // `piece` is the next 16-bit slot to fill, and `compress` is the slot where "::" was seen. `at`
  // returns -1 past the end, which also fails every hex and digit test.
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) -> int {
    return k < in.size() ? static_cast<unsigned char>(in[k]) : -1;
  };

  // A leading ':' is only allowed as part of "::".
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are taken. A fifth one is left at `i` and then fails the ':'-or-end
    // check below.
    while (length < 4 && hex_value(at(i)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // Embedded IPv4 in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read are read again as the first decimal part of a dotted IPv4 tail.
      i -= length;
      // The IPv4 tail needs two free slots, so it can start at slot 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(i) != -1) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4)
            ++i;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(i))) return std::nullopt;
        while (is_ascii_digit(at(i))) {
          const int number = at(i) - '0';
          if (v4 == -1)
            v4 = number;
          else if (v4 == 0)
            return std::nullopt;  // no leading zeros
          else
            v4 = v4 * 10 + number;
          if (v4 > 255) return std::nullopt;
          ++i;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++numbers_seen;
        // Each pair of decimal parts fills one 16-bit slot, high byte first.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A ':' after a piece must be followed by more input, so "1:" fails.
      if (at(i) == -1) return std::nullopt;
    } else if (at(i) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<uint16_t>(value);
    ++piece;
  }
  // The pieces written after the "::" move to the end of the array. For example, "1::2" leaves
  // [1,2,0,…] with piece = 2 and compress = 1. One swap of slots 7 and 1 then gives
  // [1,0,0,0,0,0,0,2].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be present.
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const std::array<uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 means only runs of two or more zeros are compressed. The strict `>` keeps the
  // first of several equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kLowerHex[] = "0123456789abcdef";
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const uint16_t v = a[static_cast<std::size_t>(i)];
    if (ignore0 && v == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At slot 0 there is no earlier ':', so "::" is written. Otherwise the previous piece
      // already ended in ':', and one more completes the pair.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    // Leading zero digits are dropped, but the shift-0 digit always prints, so zero shows as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kLowerHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

}  // namespace

// Fills u.host and u.host_kind, and returns nullptr on success or an error text. Bracketed input
// is IPv6. A non-special host is checked for forbidden bytes and kept opaque, with C0 controls
// percent-encoded. A special host is percent-decoded and converted to ASCII, and then becomes IPv4
// if its last label is numeric.
const char* parse_host(std::string_view input, bool special, Url& u) {
  u.host.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return kInvalidIpv6;
    serialize_ipv6(*address, u.host);
    u.host_kind = HostKind::Ipv6;
    return nullptr;
  }

  if (!special) {
    if (contains(input, kForbiddenHost)) return kInvalidDomainChar;
    encode_append(u.host, input, kSetC0);
    u.host_kind = u.host.empty() ? HostKind::Empty : HostKind::Opaque;
    return nullptr;
  }

  // Bytes that are not UTF-8 after percent-decoding read as U+FFFD, which
  // UTS 46 disallows, so they need no separate pass here.
  percent_decode_append(u.host, input);
  switch (domain_to_ascii_in_place(u.host, false)) {
    case DomainStatus::Ok:
      break;
    case DomainStatus::Idna:
      return kInvalidIdn;
    case DomainStatus::Forbidden:
      return kInvalidDomainChar;
  }
  if (ends_in_number(u.host)) {
    const auto address = parse_ipv4(u.host);
    if (!address) return kInvalidIpv4;
    u.host.clear();
    serialize_ipv4(*address, u.host);
    u.host_kind = HostKind::Ipv4;
    return nullptr;
  }
  u.host_kind = HostKind::Domain;
  return nullptr;
}

}  // namespace url::detail

namespace url {

// Works on a copy, so the caller's text is unchanged. Any status other than Ok gives nullopt.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string s(domain);
  if (detail::domain_to_ascii_in_place(s, be_strict) != detail::DomainStatus::Ok) return std::nullopt;
  return s;
}

}  // namespace url
