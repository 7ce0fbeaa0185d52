// veza-verify-file FILE SIGNATURE KEY: the updater's signature test as a
// program of its own, for timing beside `minisign -Vm FILE -x SIGNATURE -p
// KEY`. It does what a check does with a downloaded installer: the file
// opened, then `verify_sig_file` with the Base64 of the signature and key
// files, as the manifest and the build carry them.
#include "update/file_read.hpp"
#include "update/verify.hpp"

#include <sodium.h>

#include <cstdio>
#include <string>

namespace {

std::string base64_of_file(const char* path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return {};
  std::string out(sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: veza-verify-file FILE SIGNATURE KEY\n", stderr);
    return 2;
  }
  const std::string signature = base64_of_file(argv[2]), key = base64_of_file(argv[3]);
  auto file = plat::ReadFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  if (auto v = verify_sig_file_with_key(key, *file, signature); !v.status) {
    std::fprintf(stderr, "%s\n", v.status.error().c_str());
    return 1;
  }
  return 0;
}
