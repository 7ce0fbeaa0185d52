// Runs the web-platform-tests URL data (urltestdata.json, toascii.json)
// through the parser. Each failing case is reported with its input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <map>
#include <string>

#include <unicode/uvernum.h>

#include "context/url/url.hpp"

namespace {

using nlohmann::json;

// Cases left out on purpose, by input, with the reason. Keep them empty
// unless a case truly cannot apply to this parser.
const std::map<std::string, const char*> kUrlSkipped = {};

#if U_ICU_VERSION_MAJOR_NUM < 74
// ICU before 74 carries the UTS 46 table of Unicode 15.0, where these code
// points are disallowed; the table of 15.1, which the data follows, maps or
// ignores them. Such hosts are refused here, never read as another host.
constexpr const char* kOldIcu = "UTS 46 data of Unicode 15.0 disallows this code point";
const std::map<std::string, const char*> kToAsciiSkipped = {
    {"look\u180Eout.net", kOldIcu},  // U+180E, ignored since 15.1
    {"look\u206Bout.net", kOldIcu},  // U+206B, ignored since 15.1
    {"\u04C0.com", kOldIcu},         // U+04C0, mapped to U+04CF since 15.1
    {"\U0002F868.com", kOldIcu},     // U+2F868, mapped to U+36FC since 15.1
    {"\u2183.com", kOldIcu},         // U+2183, mapped to U+2184 since 15.1
};
#else
const std::map<std::string, const char*> kToAsciiSkipped = {};
#endif

json load(const char* name) {
  const std::string path = std::string(VEZA_TESTDATA) + "/" + name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  return json::parse(in);
}

// Shows control and non-ASCII bytes so that a failing input can be read.
std::string printable(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

TEST(WptUrlTestData, EveryCase) {
  const json cases = load("urltestdata.json");
  int total = 0;
  int passed = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c.at("input").get<std::string>();
    if (kUrlSkipped.count(input) != 0) continue;
    ++total;

    std::string where = "input " + printable(input);
    url::ParseResult base;
    const bool has_base = !c.at("base").is_null();
    if (has_base) {
      const std::string base_text = c.at("base").get<std::string>();
      where += " base " + printable(base_text);
      base = url::parse(base_text);
    }
    const bool expect_failure = c.value("failure", false);
    url::ParseResult r;
    if (!has_base || base) r = url::parse(input, has_base ? &*base.url : nullptr);

    if (expect_failure) {
      if (r) {
        ADD_FAILURE() << where << ": parsed to " << printable(r.url->href()) << ", expected failure";
      } else {
        ++passed;
      }
      continue;
    }
    if (!r) {
      ADD_FAILURE() << where << ": failed with \"" << r.error << "\", expected " << c.at("href");
      continue;
    }
    const url::Url& u = *r.url;
    const std::pair<const char*, std::string> fields[] = {
        {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username},
        {"password", u.password},   {"host", u.host_port()},    {"hostname", u.hostname()},
        {"port", u.port_text()},    {"pathname", u.pathname()}, {"search", u.search()},
        {"hash", u.hash()},         {"origin", u.origin()},
    };
    bool ok = true;
    for (const auto& [name, actual] : fields) {
      if (!c.contains(name)) continue;  // origin is absent where it is not defined
      const std::string expected = c.at(name).get<std::string>();
      if (actual != expected) {
        ADD_FAILURE() << where << ": " << name << " is " << printable(actual) << ", expected "
                      << printable(expected);
        ok = false;
      }
    }
    // A serialised URL parses back to itself.
    const url::ParseResult again = url::parse(u.href());
    if (!again || again.url->href() != u.href()) {
      ADD_FAILURE() << where << ": href " << printable(u.href()) << " does not parse back to itself";
      ok = false;
    }
    if (ok) ++passed;
  }
  std::cout << "urltestdata.json: " << passed << " of " << total << " cases passed, " << kUrlSkipped.size()
            << " skipped\n";
  EXPECT_EQ(passed, total);
  EXPECT_GT(total, 800);
}

// Each case is checked the way wpt does it, as the host of
// "https://" + input + "/x", and also through domain_to_ascii directly.
TEST(WptToAscii, EveryCase) {
  const json cases = load("toascii.json");
  int total = 0;
  int passed = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    if (const auto skip = kToAsciiSkipped.find(input); skip != kToAsciiSkipped.end()) {
      std::cout << "toascii.json: skipped " << printable(input) << ": " << skip->second << "\n";
      // Still, the host must be refused rather than read as something else.
      const url::ParseResult r = url::parse("https://" + input + "/x");
      const std::string expected = c.at("output").is_null() ? "" : c.at("output").get<std::string>();
      if (r && r.url->hostname() != expected)
        ADD_FAILURE() << "input " << printable(input) << ": skipped case gave host " << printable(r.url->hostname());
      continue;
    }
    ++total;
    const std::string where = "input " + printable(input);
    const url::ParseResult r = url::parse("https://" + input + "/x");
    const std::optional<std::string> direct = url::domain_to_ascii(input);
    bool ok = true;
    if (c.at("output").is_null()) {
      if (r) {
        ADD_FAILURE() << where << ": URL parsed to " << printable(r.url->href()) << ", expected failure";
        ok = false;
      }
      if (direct) {
        ADD_FAILURE() << where << ": domain_to_ascii gave " << printable(*direct) << ", expected failure";
        ok = false;
      }
    } else {
      const std::string expected = c.at("output").get<std::string>();
      if (!r) {
        ADD_FAILURE() << where << ": URL failed with \"" << r.error << "\", expected " << printable(expected);
        ok = false;
      } else if (r.url->host_port() != expected || r.url->hostname() != expected ||
                 r.url->pathname() != "/x" || r.url->href() != "https://" + expected + "/x") {
        ADD_FAILURE() << where << ": URL gave " << printable(r.url->href()) << ", expected host "
                      << printable(expected);
        ok = false;
      }
      if (direct != expected) {
        ADD_FAILURE() << where << ": domain_to_ascii gave " << (direct ? printable(*direct) : "failure")
                      << ", expected " << printable(expected);
        ok = false;
      }
    }
    if (ok) ++passed;
  }
  std::cout << "toascii.json: " << passed << " of " << total << " cases passed, " << kToAsciiSkipped.size()
            << " skipped\n";
  EXPECT_EQ(passed, total);
  EXPECT_GT(total, 80);
}

}  // namespace
