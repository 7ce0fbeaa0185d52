/*
 * Checks a UTF-8 decoder that reads one sequence at a given offset and returns its code point and
 * byte length or nothing, and a check that accepts a text only when every sequence in it decodes.
 * The table covers each sequence length at its bounds and the ill-formed kinds: lone continuation
 * bytes, overlong forms, surrogates, values past the top, and truncated or interrupted sequences.
 */
#include "context/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes are held in std::string so the row with an embedded zero byte keeps its length.
struct DecodeCase {
  std::string bytes;
  char32_t code_point;  // 0 with length 0: not well-formed
  size_t length;
};

// The first sequence of each input.
const DecodeCase kDecodeCases[] = {
    {"A", U'A', 1},
    {std::string(1, '\0'), 0, 1},
    {"\x7F", 0x7F, 1},
    {"\xC2\x80", 0x80, 2},
    {"\xC3\xA9x", 0xE9, 2},
    {"\xDF\xBF", 0x7FF, 2},
    {"\xE0\xA0\x80", 0x800, 3},
    {"\xED\x9F\xBF", 0xD7FF, 3},
    {"\xEE\x80\x80", 0xE000, 3},
    {"\xEF\xBF\xBF", 0xFFFF, 3},
    {"\xF0\x90\x80\x80", 0x10000, 4},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    // ill-formed
    {"\x80", 0, 0},                  // a continuation byte alone
    {"\xBF", 0, 0},
    {"\xC0\x80", 0, 0},              // overlong NUL
    {"\xC1\xBF", 0, 0},              // overlong
    {"\xE0\x9F\xBF", 0, 0},          // overlong
    {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong
    {"\xED\xA0\x80", 0, 0},          // surrogate U+D800
    {"\xED\xBF\xBF", 0, 0},          // surrogate U+DFFF
    {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
    {"\xF7\xBF\xBF\xBF", 0, 0},
    {"\xF8\x88\x80\x80\x80", 0, 0},  // five-byte form
    {"\xFF", 0, 0},
    {"\xC3", 0, 0},                  // truncated
    {"\xE2\x82", 0, 0},
    {"\xF0\x9F\x98", 0, 0},
    {"\xC3(", 0, 0},                 // interrupted
    {"\xE2(\xA9", 0, 0},
    {"\xF0\x9F\x98(", 0, 0},
};

TEST(Utf8, DecodesOneSequence) {
  for (const auto& c : kDecodeCases) {
    const auto d = ctx::utf8::decode(c.bytes, 0);
    // An ill-formed first sequence must also make the whole input invalid.
    if (c.length == 0) {
      EXPECT_FALSE(d) << testing::PrintToString(c.bytes);
      EXPECT_FALSE(ctx::utf8::valid(c.bytes)) << testing::PrintToString(c.bytes);
      continue;
    }
    ASSERT_TRUE(d) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d->code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d->length, c.length) << testing::PrintToString(c.bytes);
  }
}

// The text holds a one-, a two- and a three-byte sequence at offsets 0, 1 and 3; offset 2 is a
// continuation byte, and a five-byte view leaves only two of the three bytes at offset 3.
TEST(Utf8, DecodesAtAnOffsetWithinTheText) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(ctx::utf8::decode(s, 1)->code_point, 0xE9u);
  EXPECT_EQ(ctx::utf8::decode(s, 3)->code_point, 0x20ACu);
  EXPECT_FALSE(ctx::utf8::decode(s, 2));  // inside a sequence
  // A sequence cut by the end of the view.
  EXPECT_FALSE(ctx::utf8::decode(std::string_view(s).substr(0, 5), 3));
}

TEST(Utf8, ValidOnlyWhenEverySequenceIs) {
  EXPECT_TRUE(ctx::utf8::valid(""));
  EXPECT_TRUE(ctx::utf8::valid("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(ctx::utf8::valid("plain \xC3\xA9\xE2\x82"));
  // Each half is a surrogate on its own, so the pair is rejected too.
  EXPECT_FALSE(ctx::utf8::valid("\xED\xA0\x80\xED\xB0\x80"));  // a surrogate pair
}

}  // namespace
