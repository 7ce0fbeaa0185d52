// A 256 MiB installer signed by the real minisign tool (prehashed), in a
// folder of its own that goes when the program ends. It is written in
// blocks of `write_kib` KiB: 2048 is how the download writes an installer.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace bench_support {

constexpr size_t kInstallerBytes = size_t{256} << 20;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string b64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

struct SignedInstaller {
  std::filesystem::path dir, file, sig, pub;
  std::string key_text, sig_text;  // Base64 of the key and signature files
  bool ok = false;

  explicit SignedInstaller(size_t write_kib) {
    dir = std::filesystem::temp_directory_path() /
          ("veza-verify-bench-" + std::to_string(::getpid()) + "-" + std::to_string(write_kib));
    std::filesystem::create_directories(dir);
    file = dir / "TALVEN-VEZA-Setup-9.9.9.exe";
    sig = dir / "setup.minisig";
    pub = dir / "key.pub";
    {
      std::mt19937_64 rng(7);
      std::string block(write_kib << 10, '\0');
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      for (size_t done = 0; fd >= 0 && done < kInstallerBytes; done += block.size()) {
        for (size_t i = 0; i + 8 <= block.size(); i += 8) {
          const uint64_t v = rng();
          std::memcpy(&block[i], &v, 8);
        }
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
      }
      if (fd >= 0) ::close(fd);
    }
    const std::string d = dir.string();
    ok = std::system(("minisign -G -W -p " + pub.string() + " -s " + d + "/key.sec >/dev/null 2>&1 </dev/null").c_str()) == 0 &&
         std::system(("minisign -S -s " + d + "/key.sec -m " + file.string() + " -x " + sig.string() +
                      " >/dev/null 2>&1 </dev/null").c_str()) == 0;
    key_text = b64(slurp(pub));
    sig_text = b64(slurp(sig));
  }
  ~SignedInstaller() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One per write size for the whole run.
inline const SignedInstaller& signed_installer(size_t write_kib = 2048) {
  static std::map<size_t, std::unique_ptr<SignedInstaller>> made;
  auto& slot = made[write_kib];
  if (!slot) slot = std::make_unique<SignedInstaller>(write_kib);
  return *slot;
}

}  // namespace bench_support
