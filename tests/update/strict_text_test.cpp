// Strict Base64 and the UTF-8 reading of decoded key and signature texts.
#include "text_util.hpp"
#include "base64.hpp"
#include "update/verify.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(StrictBase64, DecodesCanonicalTextOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nullopt: the error below
    std::string error;
  } cases[] = {
      {"", std::string(), ""},
      {"QQ==", std::string("A"), ""},
      {"QUI=", std::string("AB"), ""},
      {"QUJD", std::string("ABC"), ""},
      {" \tQUJD\r\n", std::string("ABC"), ""},          // white space at the ends is trimmed
      {"\u00a0QUJD\u3000", std::string("ABC"), ""},     // Unicode white space too
      {"+/8=", std::string("\xfb\xff"), ""},
      {"QU JD", std::nullopt, "Invalid symbol 32, offset 2."},
      {"QUJD-_==", std::nullopt, "Invalid symbol 45, offset 4."},  // the URL-safe alphabet is not Base64 here
      {"QQ==QUJD", std::nullopt, "Invalid symbol 61, offset 2."},  // padding inside the text
      {"Q=Q=", std::nullopt, "Invalid symbol 61, offset 1."},
      {"QUJDR", std::nullopt, "Invalid input length: 5"},
      {"Q===", std::nullopt, "Invalid input length: 1"},
      {"QQ", std::nullopt, "Invalid padding"},                     // padding is required
      {"QQ=", std::nullopt, "Invalid padding"},
      {"QQ===", std::nullopt, "Invalid padding"},
      {"QUJD=", std::nullopt, "Invalid padding"},
      {"=", std::nullopt, "Invalid padding"},
      {"QR==", std::nullopt, "Invalid last symbol 82, offset 1."},  // trailing bits not zero
      {"QUJ=", std::nullopt, "Invalid last symbol 74, offset 2."},
      {" QR== ", std::nullopt, "Invalid last symbol 82, offset 1."},  // offsets count in the trimmed text
      {"QUJ\xff", std::nullopt, "Invalid symbol 255, offset 3."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode_strict(c.text);
    if (c.bytes) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(Utf8Fault, IndexAndLengthOfTheFirstBadSequence) {
  struct Case {
    std::string text;
    std::optional<Utf8Fault> fault;
  } cases[] = {
      {"plain \u00e9\u20ac\U0001F600", std::nullopt},
      {"\x80", Utf8Fault{0, 1}},
      {"ab\xc0\xaf", Utf8Fault{2, 1}},        // overlong lead
      {"a\xe2\x82", Utf8Fault{1, 0}},         // cut short at the end
      {"a\xe2\x82x", Utf8Fault{1, 2}},        // two bytes of a three-byte form, then a stranger
      {"\xe0\x80\x80", Utf8Fault{0, 1}},      // overlong three-byte form
      {"\xed\xa0\x80", Utf8Fault{0, 1}},      // a surrogate
      {"\xf0\x9f\x98", Utf8Fault{0, 0}},
      {"\xf0\x9f\x98x", Utf8Fault{0, 3}},
      {"\xf4\x90\x80\x80", Utf8Fault{0, 1}},  // above U+10FFFF
      {"\xf5", Utf8Fault{0, 1}},
  };
  for (const auto& c : cases) {
    auto f = utf8_fault(c.text);
    ASSERT_EQ(f.has_value(), c.fault.has_value()) << testing::PrintToString(c.text);
    if (!f) continue;
    EXPECT_EQ(f->index, c.fault->index) << testing::PrintToString(c.text);
    EXPECT_EQ(f->length, c.fault->length) << testing::PrintToString(c.text);
  }
}

TEST(Base64Utf8Text, ReadingErrorsNameTheSequence) {
  EXPECT_EQ(base64_utf8_text("YWL/").error(), "invalid utf-8 sequence of 1 bytes from index 2");      // "ab\xff"
  EXPECT_EQ(base64_utf8_text("YeKCeA==").error(), "invalid utf-8 sequence of 2 bytes from index 1");  // "a\xe2\x82x"
  EXPECT_EQ(base64_utf8_text("YeKC").error(), "incomplete utf-8 byte sequence from index 1");         // "a\xe2\x82"
  EXPECT_EQ(base64_utf8_text("QQ").error(), "Invalid padding");
  EXPECT_EQ(*base64_utf8_text("w6k="), "\u00e9");
}

}  // namespace
