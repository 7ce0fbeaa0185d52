// Domains are converted a chunk of labels at a time; the result must be
// what ICU gives for the whole name at once: the same ASCII, or a failure
// in both. Small chunks put chunk borders between every pair of labels.
#include <gtest/gtest.h>

#include <unicode/idna.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context/url/url_internal.hpp"

namespace {

// ICU's conversion of the whole name, under the same rules as the parser.
std::optional<std::string> whole_name(const std::string& name, bool strict) {
  static const std::unique_ptr<icu::IDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> p(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  if (!idna) return std::nullopt;
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(name);
  src.findAndReplace(icu::UnicodeString(u'\u1E9E'), icu::UnicodeString(u'\u00DF'));
  icu::UnicodeString out;
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII(src, out, info, status);
  if (U_FAILURE(status)) return std::nullopt;
  uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!strict) ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if ((info.getErrors() & ~ignored) != 0) return std::nullopt;
  std::string ascii;
  out.toUTF8String(ascii);
  for (unsigned char c : ascii)
    if (c >= 0x80) return std::nullopt;
  return ascii;
}

std::optional<std::string> chunked(std::string name, bool strict, int32_t chunk) {
  if (!url::detail::idna_to_ascii(name, strict, chunk)) return std::nullopt;
  return name;
}

void expect_same(const std::string& name, std::initializer_list<int32_t> chunks) {
  for (bool strict : {false, true}) {
    const auto want = whole_name(name, strict);
    for (int32_t chunk : chunks)
      EXPECT_EQ(chunked(name, strict, chunk), want) << "\"" << name << "\" strict " << strict << " chunk " << chunk;
  }
}

// Labels that each trip one rule, or trip it only beside another label:
// the bidi rule holds for every label as soon as one is right-to-left.
const std::vector<std::string> kLabels = {
    "",
    "a",
    "1a",              // left-to-right, breaks the bidi rule (starts with a digit)
    "a1",
    "-a",              // hyphen findings are ignored
    "xn--4db",         // alef, right-to-left once decoded
    "xn--",            // not a valid ACE label
    "\xC3\xBC",        // ü
    "\xC3\x9F",        // ß, kept (nontransitional)
    "\xE1\xBA\x9E",    // capital sharp s
    "\xD7\x90",        // alef
    "\xD7\x90" "1",    // right-to-left ending in a digit
    "1\xD7\x90",       // right-to-left starting with a digit: breaks the rule
    "\xD8\xA7\xD9\xA0",  // alef + Arabic-Indic zero
    "a\xE2\x80\x8C" "b",  // zero width non-joiner without context: CONTEXTJ
    "\xCC\x81" "a",    // leading combining mark
    "A\xE3\x80\x82" "B",  // ideographic full stop: mapped to a dot
    "\xE2\x92\x88",    // "1." as one code point: makes a label and a dot
    "\xC2\xAD",        // soft hyphen: ignored, so the label becomes empty
    "\xEF\xB7\xBA",    // U+FDFA: maps to eighteen code points with spaces
    std::string(64, 'x'),  // too long for DNS
};

TEST(IdnaChunks, EveryTwoAndThreeLabelNameAsTheWholeName) {
  for (const auto& a : kLabels)
    for (const auto& b : kLabels) {
      expect_same(a + "." + b, {1, 4});
      expect_same(a + "." + b + ".", {1});
      for (const auto& c : kLabels) expect_same(a + "." + b + "." + c, {1, 3});
    }
}

TEST(IdnaChunks, DnsLengthOfTheWholeName) {
  // Results of 250 to 256 units around the limit of 253 (254 with a final
  // dot), with one non-ASCII label so that ICU takes its Unicode path.
  for (size_t want = 250; want <= 256; ++want) {
    std::string name = "\xC3\xBC";  // becomes "xn--tda"
    for (size_t out = 7; out < want;) {
      const size_t k = std::min<size_t>(63, want - out - 1);
      name += '.';
      name.append(k, 'a');
      out += 1 + k;
    }
    expect_same(name, {1, 64, 1024});
    expect_same(name + ".", {1, 64, 1024});
  }
}

TEST(IdnaChunks, LongNamesAcrossDefaultChunks) {
  std::string latin, rtl;
  for (int i = 0; i < 3000; ++i) latin += "\xC3\xBC.";
  for (int i = 0; i < 3000; ++i) rtl += "\xD7\x90.";
  expect_same(latin + "com", {url::detail::kIdnaChunk});
  expect_same(rtl + "com", {url::detail::kIdnaChunk});
  // A label that breaks the bidi rule, chunks away from the one
  // right-to-left label that makes the rule apply.
  expect_same("1a." + latin + "\xD7\x90", {url::detail::kIdnaChunk});
  expect_same("\xD7\x90." + latin + "1a", {url::detail::kIdnaChunk});
  expect_same("a1." + latin + "\xD7\x90", {url::detail::kIdnaChunk});
}

TEST(IdnaChunks, WptToAsciiInputsLabelByLabel) {
  std::ifstream in(std::string(VEZA_TESTDATA) + "/toascii.json");
  ASSERT_TRUE(in) << "cannot open toascii.json";
  const nlohmann::json data = nlohmann::json::parse(in);
  int seen = 0;
  for (const auto& c : data) {
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
    expect_same(c["input"].get<std::string>(), {1, 2});
    ++seen;
  }
  EXPECT_GT(seen, 80);
}

}  // namespace
