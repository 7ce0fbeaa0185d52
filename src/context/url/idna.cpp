// UTS 46 ToASCII through ICU, in time linear in the name's length.
//
// ICU converts a name label by label and splices each label's result into
// its output in place, which moves the rest of the name every time: a name
// of n non-ASCII labels costs n² there. So a long name is mapped first (the
// UTS 46 mapping may make or remove dots) and handed to ICU in chunks of
// whole labels; a short one goes to ICU whole. Every check ICU makes is a check of one label, except three
// that span the name, and those are made here across the chunks:
// - an empty label is an error unless it is the last one: a chunk never
//   ends right after an empty label, so ICU sees each one where it is;
// - the name's length, on the joined result;
// - the bidi rule, which once any label is right-to-left applies to every
//   label: when some chunk holds a right-to-left label, ICU is asked for
//   every chunk, with a right-to-left label put after it, whether all its
//   labels keep the rule.
#include <unicode/idna.h>
#include <unicode/normalizer2.h>
#include <unicode/uidna.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/url/url_internal.hpp"

namespace url::detail {
namespace {

// One UTS 46 processor and the mapping it uses, for the whole process; both
// are immutable, so threads may share them.
struct Uts46 {
  std::unique_ptr<icu::IDNA> idna;
  const icu::Normalizer2* mapping = nullptr;

  Uts46() {
    UErrorCode status = U_ZERO_ERROR;
    idna.reset(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status));
    if (U_FAILURE(status)) idna.reset();
    status = U_ZERO_ERROR;
    mapping = icu::Normalizer2::getInstance(nullptr, "uts46", UNORM2_COMPOSE, status);
    if (U_FAILURE(status)) mapping = nullptr;
  }
};

const Uts46& uts46() {
  static const Uts46 instance;
  return instance;
}

struct Converted {
  icu::UnicodeString ascii;
  uint32_t errors = 0;
};

std::optional<Converted> name_to_ascii(const icu::IDNA& idna, const icu::UnicodeString& name) {
  Converted out;
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna.nameToASCII(name, out.ascii, info, status);
  if (U_FAILURE(status)) return std::nullopt;
  out.errors = info.getErrors();
  return out;
}

// Whether `chunk` followed by the label `probe` breaks the bidi rule.
bool probe_breaks_bidi(const icu::IDNA& idna, const icu::UnicodeString& chunk, const char16_t* probe) {
  icu::UnicodeString name(chunk);
  name.append(u'.').append(probe, -1);
  auto r = name_to_ascii(idna, name);
  return !r || (r->errors & UIDNA_ERROR_BIDI) != 0;
}

// "\u05D0" (alef) is a right-to-left label that keeps the rule, so the
// probe fails exactly when some label of the chunk breaks it.
constexpr const char16_t* kRightToLeft = u"\u05D0";
// "1" is a left-to-right label that breaks the rule, so the probe fails
// exactly when the chunk holds a right-to-left label.
constexpr const char16_t* kBreaksTheRule = u"1";

// Whether a chunk that ICU accepted holds a right-to-left label: one with a
// code point of direction R, AL or AN, as ICU judges it. ICU judges an
// "xn--" label by what it decodes to, so such chunks go to ICU.
bool holds_right_to_left(const icu::IDNA& idna, const icu::UnicodeString& chunk) {
  if (chunk.indexOf(u"xn--", -1, 0) >= 0) return probe_breaks_bidi(idna, chunk, kBreaksTheRule);
  for (int32_t i = 0; i < chunk.length(); i = chunk.moveIndex32(i, 1)) {
    const UCharDirection d = u_charDirection(chunk.char32At(i));
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

// The end of the chunk that starts at `begin`: a dot after at least `chunk`
// units, behind a label that is not empty and ahead of more text; else the
// end of the name.
int32_t chunk_end(const icu::UnicodeString& name, int32_t begin, int32_t chunk) {
  const int32_t n = name.length();
  if (n - begin <= chunk) return n;
  for (int32_t dot = name.indexOf(u'.', begin + chunk); dot >= 0; dot = name.indexOf(u'.', dot + 1)) {
    if (dot + 1 >= n) break;
    if (dot > begin && name.charAt(dot - 1) != u'.') return dot;
  }
  return n;
}

// Appends ICU's result for one chunk; false when it is not plain ASCII.
bool append_ascii(const icu::UnicodeString& converted, std::string& out) {
  for (int32_t i = 0; i < converted.length(); ++i) {
    const char16_t ch = converted.charAt(i);
    if (ch >= 0x80) return false;  // ToASCII output is ASCII; anything else is not trusted
    out.push_back(static_cast<char>(ch));
  }
  return true;
}

// A long name, mapped, converted a chunk at a time.
bool chunks_to_ascii(const icu::IDNA& idna, const icu::UnicodeString& mapped, int32_t chunk, uint32_t ignored,
                     std::string& ascii) {
  std::vector<std::pair<int32_t, int32_t>> chunks;  // [begin, end) in `mapped`
  for (int32_t begin = 0;;) {
    const int32_t end = chunk_end(mapped, begin, chunk);
    chunks.emplace_back(begin, end);
    if (end == mapped.length()) break;
    begin = end + 1;
  }
  ascii.reserve(static_cast<std::size_t>(mapped.length()) + 16);
  bool right_to_left = false;  // some chunk holds a right-to-left label
  for (const auto& [begin, end] : chunks) {
    const icu::UnicodeString part = mapped.tempSubString(begin, end - begin);
    auto r = name_to_ascii(idna, part);
    if (!r || (r->errors & ~ignored) != 0) return false;
    if (chunks.size() > 1 && !right_to_left) right_to_left = holds_right_to_left(idna, part);
    if (begin > 0) ascii.push_back('.');
    if (!append_ascii(r->ascii, ascii)) return false;
  }
  // Within a chunk ICU applied the bidi rule; across chunks it applies to
  // every label once one chunk holds a right-to-left label.
  if (right_to_left)
    for (const auto& [begin, end] : chunks)
      if (probe_breaks_bidi(idna, mapped.tempSubString(begin, end - begin), kRightToLeft)) return false;
  return true;
}

}  // namespace

bool idna_to_ascii(std::string& s, bool be_strict, int32_t chunk) {
  const Uts46& u = uts46();
  // ICU counts in int32_t; a host this long is no name anyone can resolve.
  constexpr std::size_t kMaxLength = std::size_t{1} << 28;
  if (!u.idna || u.mapping == nullptr || s.size() > kMaxLength || chunk < 1) return false;

  // Ill-formed UTF-8 reads as U+FFFD, which UTS 46 disallows.
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(s);
  // The current UTS 46 table maps capital sharp s to "\u00DF", older ICU
  // data to "ss"; a browser with newer data would then reach another host
  // than the one checked here.
  src.findAndReplace(icu::UnicodeString(u'\u1E9E'), icu::UnicodeString(u'\u00DF'));

  // ICU always applies CheckHyphens, so its hyphen findings are dropped; the
  // DNS length findings count only when strict.
  uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!be_strict) ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG;
  // Measured on the whole result below.
  ignored |= UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

  std::string ascii;
  if (src.length() <= chunk) {
    // Short enough to be one chunk whatever its mapping makes of it.
    auto r = name_to_ascii(*u.idna, src);
    if (!r || (r->errors & ~ignored) != 0 || !append_ascii(r->ascii, ascii)) return false;
  } else {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString mapped = u.mapping->normalize(src, status);
    if (U_FAILURE(status) || !chunks_to_ascii(*u.idna, mapped, chunk, ignored, ascii)) return false;
  }
  // As ICU measures the whole name: at most 253 units, or 254 with a final dot.
  const std::size_t len = ascii.size();
  if (be_strict && len >= 254 && (len > 254 || ascii[253] != '.')) return false;
  s = std::move(ascii);
  return true;
}

}  // namespace url::detail
