// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded parsing.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/url/percent_encoding.hpp"
#include "context/url/url.hpp"
#include "context/url/url_internal.hpp"

namespace url {
namespace detail {
namespace {

// Walks `s` with the Encoding Standard's UTF-8 decoder. `sink(begin, len)`
// receives each well-formed sequence, `sink(nullptr, 0)` each error.
template <typename Sink>
void utf8_walk(std::string_view s, Sink&& sink) {
  // ASCII runs go to the sink in one call. For example, "ab\xC3\xA9" gives sink("ab", 2) and then
  // sink(ptr, 2) for the two-byte sequence.
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
      sink(s.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // 0x80–0xC1 can never lead a sequence, since they are continuation bytes or overlong two-byte
    // leads. Likewise 0xF5–0xFF would go past U+10FFFF, so all of these produce one error each.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // Only the first continuation byte has narrowed bounds. E0 needs A0–BF (no overlongs), ED
      // allows at most 9F (no surrogates), F0 needs at least 90, and F4 allows at most 8F (nothing
      // above U+10FFFF).
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      sink(nullptr, 0);
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < needed) {
      const std::size_t k = i + 1 + seen;
      if (k >= n) break;
      const auto cb = static_cast<unsigned char>(s[k]);
      if (cb < lower || cb > upper) break;
      // Every continuation byte after the first must lie in 80–BF again.
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      sink(s.data() + i, needed + 1);
    } else {
      // The maximal subpart becomes one U+FFFD; the offending byte is read again.
      sink(nullptr, 0);
    }
    // On an error the walk skips the lead byte and the good continuations, but not the byte that
    // broke the sequence. For example, "\xE2\x82A" gives one U+FFFD (seen = 1, i advances by 2),
    // and then 'A' is read as ASCII.
    i += seen + 1;
  }
}

// '+' becomes a space before percent-decoding, so "a+b" gives "a b" while "%2B" gives '+'. A '%'
// without two hex digits after it is copied literally. The decoded bytes are then UTF-8-repaired,
// so each name and value is valid UTF-8.
void form_decode_append(std::string& out, std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < in.size() && hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
               hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
      bytes += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                 hex_value(static_cast<unsigned char>(in[i + 2])));
      i += 2;
    } else {
      bytes += c;
    }
  }
  utf8_append_replacing(out, bytes);
}

}  // namespace

bool utf8_valid(std::string_view s) {
  bool ok = true;
  // The walk runs to the end even after the first error; `ok` simply stays false.
  utf8_walk(s, [&](const char* p, std::size_t) { ok = ok && p != nullptr; });
  return ok;
}

void utf8_append_replacing(std::string& out, std::string_view s) {
  utf8_walk(s, [&](const char* p, std::size_t len) {
    if (p != nullptr)
      out.append(p, len);
    else
      out.append("\xEF\xBF\xBD", 3);
  });
}

}  // namespace detail

namespace {

// Maps the public encode-set enum to the internal bitmask. The trailing return covers values
// outside the enum.
uint8_t mask_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return detail::kSetC0;
    case EncodeSet::Fragment: return detail::kSetFragment;
    case EncodeSet::Query: return detail::kSetQuery;
    case EncodeSet::SpecialQuery: return detail::kSetSpecialQuery;
    case EncodeSet::Path: return detail::kSetPath;
    case EncodeSet::Userinfo: return detail::kSetUserinfo;
    case EncodeSet::Component: return detail::kSetComponent;
    case EncodeSet::FormUrlencoded: return detail::kSetForm;
  }
  return detail::kSetForm;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  detail::encode_append(out, input, mask_of(set));
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

// Plain runs between '%' signs are copied in bulk. A '%' that is not followed by two hex digits is
// kept, and the scan resumes just after it, so "%zz%41" gives "%zzA". The result is raw bytes and
// is not checked for UTF-8.
void percent_decode_append(std::string& out, std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    const std::size_t pct = input.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(input.substr(i));
      return;
    }
    out.append(input.substr(i, pct - i));
    int hi = -1;
    int lo = -1;
    if (pct + 2 < input.size()) {
      hi = detail::hex_value(static_cast<unsigned char>(input[pct + 1]));
      lo = detail::hex_value(static_cast<unsigned char>(input[pct + 2]));
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i = pct + 3;
    } else {
      out += '%';
      i = pct + 1;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  percent_decode_append(out, input);
  return out;
}

// Empty sequences are skipped, and a missing '=' gives an empty value. For example, "a=1&&b" gives
// (a, 1) and (b, ""). The `<=` lets the last sequence run to the end of the input. After a
// trailing '&', start becomes size + 1 and the loop stops.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view sequence = input.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
    auto& pair = out.emplace_back();
    detail::form_decode_append(pair.first, name);
    detail::form_decode_append(pair.second, value);
  }
  return out;
}

// A URL with no query gives no pairs. An empty but present query also gives none, because its
// single sequence is empty.
std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  if (!query) return {};
  return form_urlencoded_parse(*query);
}

}  // namespace url
