// Signature files made by the real minisign tool, verified with libsodium.
#include "update/minisign.hpp"
#include "update/update_key.hpp"
#include "update/verify.hpp"
#include "update_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const std::string kData = "MZ installer bytes \x00\x01\x02 and more";

// A trailing newline adds no empty last line, but empty lines inside the text are kept, so
// "a\n\nb" gives "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Every line gets eol, the last one included, so joined(lines(t)) returns t for any t that ends in
// a newline.
std::string joined(const std::vector<std::string>& ls, const std::string& eol = "\n") {
  std::string out;
  for (auto& l : ls) out += l + eol;
  return out;
}

// The signature file of kData with one change made to its lines.
std::string edited(const std::function<void(std::vector<std::string>&)>& edit) {
  // The Base64 signature file is decoded into its lines (untrusted comment, signature, trusted
  // comment, global signature), edited, and encoded again.
  auto ls = lines(unbase64(UpdateKit::get().sign(kData)));
  edit(ls);
  return base64(joined(ls));
}

// Line `index` decoded, changed at byte `at`, and encoded again.
void patch_line(std::vector<std::string>& ls, size_t index, size_t at, char byte) {
  // Decoding the line lets one byte of its binary payload be set; the cases set byte 1 of the
  // signature line to change its algorithm marker.
  std::string raw = unbase64(ls[index]);
  raw[at] = byte;
  ls[index] = base64(raw);
}
// The same with the byte's lowest bit flipped: key ids and signatures are
// new each run, so a byte set to a fixed value would sometimes be unchanged.
void flip_in_line(std::vector<std::string>& ls, size_t index, size_t at) {
  std::string raw = unbase64(ls[index]);
  raw[at] = static_cast<char>(raw[at] ^ 1);
  ls[index] = base64(raw);
}

// Each case is verified with the kit's public key and its error text is compared, where empty
// means verified. Changes to the untrusted comment, CRLF line ends and surrounding blanks are
// accepted; any change to the data, the trusted comment or the global signature fails.
TEST(VerifySig, MinisignFilesAndTheirTampering) {
  const auto& kit = UpdateKit::get();
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string error;  // empty: verified
  } cases[] = {
      {"pre-hashed", kData, kit.sign(kData), ""},
      {"legacy", kData, kit.sign(kData, {.legacy = true}), ""},
      {"empty data", "", kit.sign(""), ""},
      {"untrusted comment changed", kData, edited([](auto& ls) { ls[0] = "untrusted comment: anything"; }), ""},
      {"CRLF line ends", kData, base64(joined(lines(unbase64(kit.sign(kData))), "\r\n")), ""},
      {"blanks around the Base64", kData, "  " + kit.sign(kData) + "\n", ""},
      {"data changed", kData + "!", kit.sign(kData), "The signature verification failed"},
      {"legacy, data changed", "x" + kData, kit.sign(kData, {.legacy = true}), "The signature verification failed"},
      {"trusted comment changed", kData, edited([](auto& ls) { ls[2] += " "; }), "The signature verification failed"},
      {"global signature changed", kData, edited([](auto& ls) { flip_in_line(ls, 3, 5); }),
       "The signature verification failed"},
      {"pre-hashed marked legacy", kData, edited([](auto& ls) { patch_line(ls, 1, 1, 'd'); }),
       "The signature verification failed"},
      {"another key", kData, kit.sign(kData, {.other_key = true}),
       "The signature was created with a different key than the one provided"},
      {"key id changed", kData, edited([](auto& ls) { flip_in_line(ls, 1, 2); }),
       "The signature was created with a different key than the one provided"},
      {"unknown algorithm", kData, edited([](auto& ls) { patch_line(ls, 1, 1, 'X'); }),
       "This signature algorithm is not supported by this implementation"},
      {"no trusted comment", kData, edited([](auto& ls) { ls.erase(ls.begin() + 2, ls.end()); }),
       "Invalid encoding in minisign data"},
      {"trusted comment line renamed", kData, edited([](auto& ls) { ls[2] = "comment: x"; }),
       "Invalid encoding in minisign data"},
      {"signature line cut", kData, edited([](auto& ls) { ls[1].resize(40); }), "Invalid encoding in minisign data"},
      {"a fifth line", kData, edited([](auto& ls) { ls.push_back("more"); }), "Invalid encoding in minisign data"},
      {"not Base64", kData, "not base64!", "Invalid symbol 32, offset 3."},
      {"not UTF-8", kData, base64("untrusted comment: \xff\n"), "invalid utf-8 sequence of 1 bytes from index 19"},
      {"empty", kData, "", "Invalid encoding in minisign data"},
      // Nothing to decode on a line: refused before it reaches libsodium.
      {"empty signature line", kData, base64("untrusted comment: x\n\ntrusted comment: y\nQUFB"),
       "Invalid encoding in minisign data"},
      {"blank global signature line", kData, edited([](auto& ls) { ls[3] = " \t"; }),
       "Invalid encoding in minisign data"},
  };
  // The error texts are compared exactly, so any change in the verifier's wording breaks these
  // cases.
  for (const auto& c : cases) {
    auto s = verify_sig_with_key(kit.pubkey, c.data, c.signature);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error) << c.name;
  }
}

// The key's padding, line count, length and algorithm are checked before its key id is compared
// with the signature's; a key line cut to 52 Base64 characters is refused as an encoding error.
TEST(VerifySig, KeyTextErrors) {
  const auto& kit = UpdateKit::get();
  const std::string sig = kit.sign(kData);
  auto key_lines = lines(unbase64(kit.pubkey));
  auto with_line = [&](size_t i, std::string line) {
    auto ls = key_lines;
    ls[i] = std::move(line);
    return base64(joined(ls));
  };
  // Setting the decoded key line's first byte to 'X' changes its algorithm while its length stays
  // the same.
  std::string ed = unbase64(key_lines[1]);
  ed[0] = 'X';
  struct Case {
    const char* name;
    std::string key;
    std::string error;
  } cases[] = {
      {"the key", kit.pubkey, ""},
      {"another key", kit.other_pubkey, "The signature was created with a different key than the one provided"},
      {"key algorithm", with_line(1, base64(ed)), "Unexpected signature algorithm"},
      {"no comment line", base64(key_lines[1] + "\n"), "Invalid encoding in minisign data"},
      {"short key line", with_line(1, key_lines[1].substr(0, 52)), "Invalid encoding in minisign data"},
      {"blank key line", base64("untrusted comment: x\n \n"), "Invalid encoding in minisign data"},
      {"padding", kit.pubkey.substr(0, kit.pubkey.size() - 1), "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto s = verify_sig_with_key(c.key, kData, sig);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error) << c.name;
  }
}

TEST(VerifySig, TheBuiltInKeyIsAWholeMinisignKey) {
  // nullopt clears the test key, so update_pubkey returns the built-in key, whose Base64 text is
  // 152 characters.
  use_update_pubkey_for_tests(std::nullopt);
  const std::string key = update_pubkey();
  EXPECT_EQ(key.size(), 152u);
  // A signature by any other key gets as far as the key ids.
  EXPECT_EQ(verify_sig(kData, UpdateKit::get().sign(kData)).error(),
            "The signature was created with a different key than the one provided");
}

}  // namespace
