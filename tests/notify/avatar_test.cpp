// The avatar path of a toast: the data URL, its content key, strict
// Base64 and the file written once in the temporary folder.
#include "base64.hpp"
#include "notify/avatar.hpp"
#include "notify/siphash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

// SipHash-2-4 is what libsodium's short hash computes; agreeing with it on
// every length from 0 to 64 shows the block and tail handling right, so
// that the 1-3 variant differs only in its round counts.
TEST(SipHash, AgreesWithLibsodiumForTwoFour) {
  ASSERT_GE(sodium_init(), 0);
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  std::string data;
  for (int n = 0; n <= 64; ++n) {
    unsigned char out[8];
    crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.data());
    uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
    EXPECT_EQ(siphash(2, 4, key, data), expected) << "length " << n;
    data += static_cast<char>(n * 7 + 1);
  }
}

// Values from an independent SipHash-1-3 with a zero key: CPython's bytes
// hash with hashing randomisation off (PYTHONHASHSEED=0).
TEST(SipHash, OneThreeWithAZeroKeyAsCPythonHashesBytes) {
  std::string all(64, '\0');
  for (int i = 0; i < 64; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
  const struct {
    std::string data;
    uint64_t want;
  } cases[] = {{"QQ==\xFF", 0x6e0b93518e045593}, {"abc", 0xc03bc3a0042630f2}, {all, 0x75e05fd5bbc870c6}};
  for (const auto& c : cases) EXPECT_EQ(siphash(1, 3, {}, c.data), c.want) << c.data.size();
  EXPECT_EQ(avatar_key("QQ=="), "6e0b93518e045593");
}

TEST(SipHash, AvatarKeyIsOneThreeOverTextAndFfByte) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash(1, 3, {}, std::string("QQ==\xFF"))));
  EXPECT_EQ(avatar_key("QQ=="), hex);
  EXPECT_NE(avatar_key("QQ=="), avatar_key("QUI="));
  EXPECT_NE(siphash(1, 3, {}, "abc"), siphash(2, 4, {}, "abc"));
}

struct B64Case {
  const char* text;
  const char* decoded;  // null: refused
};

TEST(Base64Strict, CanonicalPaddedStandardAlphabetOnly) {
  const B64Case cases[] = {
      {"", ""},           {"QQ==", "A"},        {"QUI=", "AB"},     {"QUJD", "ABC"},  {"+/+/", "\xfb\xff\xbf"},
      {"QQ", nullptr},    {"QR==", nullptr},    {"QUJ=", nullptr},  {"Q===", nullptr}, {"QQ==\n", nullptr},
      {"Q Q==", nullptr}, {"-_-_", nullptr},    {"QQ==QQ==", nullptr}, {"Q\x80QQ", nullptr}, {"\xd3\xaeQQ", nullptr},
  };
  for (const auto& c : cases) {
    auto got = base64_decode_exact(c.text);
    if (c.decoded) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.decoded) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

std::string valid_base64(size_t length) {
  std::string s(length, 'A');
  return s;  // "AAAA" decodes to zero bytes; any multiple of 4 is valid
}

TEST(ParseAvatar, HeaderLimitAndExtension) {
  struct Case {
    std::string icon;
    const char* ext;  // null: no avatar
  };
  const std::string ok = valid_base64(8);
  const Case cases[] = {
      {"data:image/png;base64," + ok, ".png"},
      {"data:image/jpeg;base64," + ok, ".jpg"},
      {"data:image/jpg;base64," + ok, ".jpg"},
      {"data:image/webp;base64," + ok, ".png"},
      {"data:image/svg+xml;base64," + ok, ".png"},
      {" \u00a0\tdata:image/png;base64," + ok + "\n\u3000", ".png"},  // Unicode white space trimmed
      {"data:image/png;base64," + valid_base64(kAvatarMaxData), ".png"},
      {"data:image/png;base64," + valid_base64(kAvatarMaxData + 4), nullptr},
      {"data:image/png;base64", nullptr},           // no comma
      {"DATA:image/png;base64," + ok, nullptr},     // case-sensitive
      {"data:image/png;BASE64," + ok, nullptr},
      {"data:text/plain;base64," + ok, nullptr},
      {"data:image/png," + ok, nullptr},
      {"data:image/JPEG;base64," + ok, ".png"},     // "jpeg" is looked for case-sensitively
  };
  for (const auto& c : cases) {
    auto got = parse_avatar(c.icon);
    if (!c.ext) {
      EXPECT_FALSE(got) << c.icon.substr(0, 40);
      continue;
    }
    ASSERT_TRUE(got) << c.icon.substr(0, 40);
    EXPECT_TRUE(got->file_name.starts_with("talven-av-"));
    EXPECT_TRUE(got->file_name.ends_with(c.ext)) << got->file_name;
    EXPECT_EQ(got->file_name.size(), std::string("talven-av-").size() + 16 + std::string(c.ext).size());
  }
  // The data is split at the first comma: a second comma belongs to the data.
  auto split = parse_avatar("data:image/png;base64,QQ==,QQ==");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->data, "QQ==,QQ==");
}

class AvatarFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("veza-avatar-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  }
  std::filesystem::path dir_;
};

const std::string kPng = "data:image/png;base64,iVBORw0KGgo=";  // the PNG signature

TEST_F(AvatarFileTest, WrittenOnceThenReused) {
  auto first = avatar_file(dir_, kPng);
  ASSERT_TRUE(first);
  const auto path = std::filesystem::path(*first);
  EXPECT_EQ(path.parent_path(), dir_);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "\x89PNG\r\n\x1a\n");
  const auto written = std::filesystem::last_write_time(path);
  // The second toast finds the file and does not write it again.
  auto second = avatar_file(dir_, "  " + kPng + "  ");
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  EXPECT_EQ(entries(), 1u);  // no part file left beside it
}

TEST_F(AvatarFileTest, PlantedEntryIsUsedAsItIs) {
  auto ref = parse_avatar(kPng);
  ASSERT_TRUE(ref);
  std::ofstream(dir_ / ref->file_name) << "not an image";
  auto got = avatar_file(dir_, kPng);
  ASSERT_TRUE(got);
  std::ifstream in(*got);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not an image");
  // Even a folder of that name counts as there.
  auto jpg = parse_avatar("data:image/jpeg;base64,QQ==");
  std::filesystem::create_directory(dir_ / jpg->file_name);
  EXPECT_TRUE(avatar_file(dir_, "data:image/jpeg;base64,QQ=="));
}

TEST_F(AvatarFileTest, UndecodableOrUnwritableGivesNoAvatarAndNoFile) {
  EXPECT_FALSE(avatar_file(dir_, "data:image/png;base64,QR=="));
  EXPECT_FALSE(avatar_file(dir_, "data:image/png;base64,QQ"));
  EXPECT_EQ(entries(), 0u);
  EXPECT_FALSE(avatar_file(dir_ / "missing-folder", kPng));
  EXPECT_EQ(entries(), 0u);
}

}  // namespace
