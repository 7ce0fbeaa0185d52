// Reading the manifest and what the check derives from it.
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace {

// read_manifest succeeds on any valid JSON. A string field is copied; a field that is missing or
// of another type, or a top level that is not an object, gives an empty text. Extra keys and
// surrounding whitespace are ignored.
TEST(ReadManifest, StringsOrEmptyTexts) {
  struct Case {
    std::string json;
    Manifest want;
  } cases[] = {
      {R"({"version":"1.6.12","url":"https://h/x","signature":"c2ln","extra":1})", {"1.6.12", "https://h/x", "c2ln"}},
      {R"({"version":1.7,"url":null,"signature":["c2ln"]})", {"", "", ""}},
      {R"({"url":"https://h/x"})", {"", "https://h/x", ""}},
      {R"(["1.6.12","https://h/x","c2ln"])", {"", "", ""}},
      {R"("1.6.12")", {"", "", ""}},
      {"null", {"", "", ""}},
      {"  {\"version\" : \"v2\"}\n", {"v2", "", ""}},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.json);
    ASSERT_TRUE(m) << c.json << ": " << m.error();
    EXPECT_EQ(m->version, c.want.version) << c.json;
    EXPECT_EQ(m->url, c.want.url) << c.json;
    EXPECT_EQ(m->signature, c.want.signature) << c.json;
  }
}

// The column counts bytes up to where the parser stopped. For example, after the twelve bytes of
// "{\"version\": " it is 12, and for the stray x in "{} x" it is 4.
TEST(ReadManifest, InvalidJsonEndsWithItsPosition) {
  struct Case {
    std::string json;
    std::string at;
  } cases[] = {
      {"", " at line 1 column 0"},
      {"{\"version\": ", " at line 1 column 12"},
      {"{\n  \"version\": 1.6.12\n}", " at line 2 column 17"},
      {"<html>404</html>", " at line 1 column 1"},
      {"{} x", " at line 1 column 4"},
      // A number beyond a double is an error with its place, not an escape.
      {"{\"version\": 1e999}", " at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_TRUE(m.error().ends_with(c.at)) << m.error();
    EXPECT_GT(m.error().size(), c.at.size()) << "a reason comes first: " << m.error();
    // The library's exception prefix must not show in the message.
    EXPECT_EQ(m.error().find("json.exception"), std::string::npos) << m.error();
  }
  // 1e999 exceeds a double and is reported as an overflow at column 17, its last digit, instead of
  // as a syntax error.
  EXPECT_EQ(read_manifest("{\"version\": 1e999}").error(), "number overflow at line 1 column 17");
  EXPECT_EQ(read_manifest("[1,]").error(),
            "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4");
}

TEST(InstallerFileName, KeepsDigitsAndFullStops) {
  EXPECT_EQ(installer_file_name("1.6.12"), "TALVEN-VEZA-Setup-1.6.12.exe");
  EXPECT_EQ(installer_file_name("1.7.0-beta"), "TALVEN-VEZA-Setup-1.7.0.exe");
  EXPECT_EQ(installer_file_name("v2.0.0-rc.1"), "TALVEN-VEZA-Setup-2.0.0.1.exe");
  EXPECT_EQ(installer_file_name("../../x\\y/1.8"), "TALVEN-VEZA-Setup-....1.8.exe");  // no separator survives
}

// Only https URLs whose parsed host equals the given host, ignoring case, are accepted. They come
// back as the parser writes them: lowercase host, port 443 dropped, dot segments resolved, spaces
// percent-encoded. Userinfo, other ports, queries and fragments stay as they were.
TEST(InstallerUrl, HttpsOnTheHostOnlyAndAsParsed) {
  struct Case {
    std::string url;
    std::optional<std::string> fetched;  // none: refused
  } cases[] = {
      {"https://veza.example.com/files/setup.exe", "https://veza.example.com/files/setup.exe"},
      {"https://VEZA.Example.COM/files/setup.exe", "https://veza.example.com/files/setup.exe"},
      {"https://user:pw@veza.example.com:8443/files/setup.exe?x=1#y",
       "https://user:pw@veza.example.com:8443/files/setup.exe?x=1#y"},
      {"  https://veza.example.com/x", "https://veza.example.com/x"},  // the parser drops leading blanks
      // Read as the parser reads it, the text after "\" is path on the VEZA host.
      {"https://veza.example.com\\@other.example.net/setup.exe", "https://veza.example.com/@other.example.net/setup.exe"},
      {"https://veza.example.com:443/a b/../setup.exe", "https://veza.example.com/setup.exe"},
      {"https://veza.example.com/a b/setup.exe", "https://veza.example.com/a%20b/setup.exe"},
      {"http://veza.example.com/files/setup.exe", std::nullopt},
      {"https://veza.example.com.evil.test/files/setup.exe", std::nullopt},
      {"https://evil.test/veza.example.com", std::nullopt},
      {"https://evil.test\\@veza.example.com/", std::nullopt},
      {"/files/setup.exe", std::nullopt},
      {"https://[::1/setup.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_url(c.url, "veza.example.com"), c.fetched) << c.url;
}

// A question mark anywhere, even inside a fragment, makes the stamp start with '&'. The stamp
// always goes at the very end, after any fragment.
TEST(WithTimeStamp, AmpersandOnceAQuestionMarkAppearsAnywhere) {
  EXPECT_EQ(with_time_stamp("https://h/setup.exe", 17), "https://h/setup.exe?t=17");
  EXPECT_EQ(with_time_stamp("https://h/setup.exe?x=1", 17), "https://h/setup.exe?x=1&t=17");
  EXPECT_EQ(with_time_stamp("https://h/setup.exe#a?b", 17), "https://h/setup.exe#a?b&t=17");
  EXPECT_EQ(with_time_stamp("https://h/setup.exe#frag", 0), "https://h/setup.exe#frag?t=0");
}

}  // namespace
