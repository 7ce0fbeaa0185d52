// Reading the manifest and what the check derives from it.
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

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
      // Too large for a double: an error that once ended the process instead.
      {"{\"version\": 1e999}", " at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_TRUE(m.error().ends_with(c.at)) << m.error();
    EXPECT_GT(m.error().size(), c.at.size()) << "a reason comes first: " << m.error();
    EXPECT_EQ(m.error().find("json.exception"), std::string::npos) << m.error();
  }
}

TEST(InstallerFileName, KeepsDigitsAndFullStops) {
  EXPECT_EQ(installer_file_name("1.6.12"), "TALVEN-VEZA-Setup-1.6.12.exe");
  EXPECT_EQ(installer_file_name("1.7.0-beta"), "TALVEN-VEZA-Setup-1.7.0.exe");
  EXPECT_EQ(installer_file_name("v2.0.0-rc.1"), "TALVEN-VEZA-Setup-2.0.0.1.exe");
  EXPECT_EQ(installer_file_name("../../x\\y/1.8"), "TALVEN-VEZA-Setup-....1.8.exe");  // no separator survives
}

TEST(InstallerUrl, HttpsOnTheHostOnly) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://veza.example.com/files/setup.exe", true},
      {"https://VEZA.Example.COM/files/setup.exe", true},
      {"https://user:pw@veza.example.com:8443/files/setup.exe?x=1#y", true},
      {"  https://veza.example.com/x", true},  // the parser drops leading blanks
      {"http://veza.example.com/files/setup.exe", false},
      {"https://veza.example.com.evil.test/files/setup.exe", false},
      {"https://evil.test/veza.example.com", false},
      {"https://evil.test\\@veza.example.com/", false},
      {"/files/setup.exe", false},
      {"https://[::1/setup.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_url_ok(c.url, "veza.example.com"), c.ok) << c.url;
}

TEST(WithTimeStamp, AmpersandOnceAQuestionMarkAppearsAnywhere) {
  EXPECT_EQ(with_time_stamp("https://h/setup.exe", 17), "https://h/setup.exe?t=17");
  EXPECT_EQ(with_time_stamp("https://h/setup.exe?x=1", 17), "https://h/setup.exe?x=1&t=17");
  EXPECT_EQ(with_time_stamp("https://h/setup.exe#a?b", 17), "https://h/setup.exe#a?b&t=17");
  EXPECT_EQ(with_time_stamp("https://h/setup.exe#frag", 0), "https://h/setup.exe#frag?t=0");
}

}  // namespace
