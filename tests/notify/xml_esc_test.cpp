// Escaping of the texts that go into toast XML.
#include "notify/xml_esc.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace {

// `name` becomes the test's name and its printed form. `out` is the exact expected result for
// `in`.
struct EscCase {
  const char* name;
  std::string in;
  std::string out;
};

// Printing only the name keeps gtest from dumping raw control bytes when a case fails.
void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class XmlEscTable : public ::testing::TestWithParam<EscCase> {};

TEST_P(XmlEscTable, RemovesControlsThenEscapesInOrder) { EXPECT_EQ(xml_esc(GetParam().in), GetParam().out); }

// The rows pin down a few rules. Each special character is escaped on its own, so "&amp;" is not
// recognised and becomes "&amp;amp;". Tab, CR, NUL, the other C0 controls, DEL and U+0080 to
// U+009F are removed, but line feed and U+00A0 stay. An ill-formed byte becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscTable,
    ::testing::Values(EscCase{"bold_ampersand", "<b>A&B</b>", "&lt;b&gt;A&amp;B&lt;/b&gt;"},
                      EscCase{"quotes", "\"it's\"", "&quot;it&apos;s&quot;"},
                      EscCase{"entity_not_twice", "&amp;", "&amp;amp;"},
                      EscCase{"tab_and_cr_removed", "a\tb\r\nc", "ab\nc"},
                      EscCase{"line_feed_kept", "one\ntwo", "one\ntwo"},
                      EscCase{"nul_and_c0", std::string("x\0y\x01\x1fz", 6), "xyz"},
                      EscCase{"del_and_c1", "a\x7f" "b\u0080c\u009fd", "abcd"},
                      EscCase{"just_after_c1_kept", "\u00a0\u00e9", "\u00a0\u00e9"},
                      EscCase{"ellipsis_and_astral", "\u2026\U0001F600", "\u2026\U0001F600"},
                      EscCase{"ill_formed_utf8", "a\xff" "b", "a\uFFFD" "b"},
                      EscCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What the escaped text reads back as, once as an element's text and once
// as a value in each kind of quotes.
void expect_round_trip(const std::string& in, const std::string& expected) {
  const std::string esc = xml_esc(in);
  // The same escaped text goes into a double-quoted value, a single-quoted value and element
  // content, so both kinds of quote must be escaped for all three to parse.
  const std::string doc = "<a b=\"" + esc + "\" c='" + esc + "'>" + esc + "</a>";
  pugi::xml_document x;
  // parse_ws_pcdata_single keeps a whitespace-only text node, so an input that is only blanks
  // still reads back.
  ASSERT_TRUE(x.load_buffer(doc.data(), doc.size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
      << doc;
  const pugi::xml_node a = x.child("a");
  EXPECT_EQ(a.text().get(), expected);
  // Attribute values normalise a line feed to a space.
  std::string attr = expected;
  for (char& c : attr)
    if (c == '\n') c = ' ';
  EXPECT_EQ(a.attribute("b").value(), attr);
  EXPECT_EQ(a.attribute("c").value(), attr);
}

TEST(XmlEsc, ReadsBackAsTextAndAttributeValue) {
  expect_round_trip("<b>A&B</b> \"q\" 'a' &lt;", "<b>A&B</b> \"q\" 'a' &lt;");
  // U+0085 falls in the removed C1 range, just as the tab and \x01 do.
  expect_round_trip("line\nfeed\tand\x01" "controls\u0085", "line\nfeedandcontrols");
  // CDATA-end, comment and processing-instruction markers read back as plain text because their
  // angle brackets are escaped.
  expect_round_trip("]]> --> <!-- <?x?>", "]]> --> <!-- <?x?>");
}

}  // namespace
