// The installer signature test on a 256 MiB installer, beside the real
// minisign tool verifying the same file and signature (`minisign -Vm`).
#include "update/file_read.hpp"
#include "update/verify.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr size_t kInstallerBytes = size_t{256} << 20;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string b64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A signed installer in a folder of its own, removed when the program ends.
struct Installer {
  std::filesystem::path dir, file, sig, pub;
  std::string key_text, sig_text;
  bool ok = false;
  Installer() {
    dir = std::filesystem::temp_directory_path() / ("veza-verify-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = dir / "TALVEN-VEZA-Setup-9.9.9.exe";
    sig = dir / "setup.minisig";
    pub = dir / "key.pub";
    {
      std::mt19937_64 rng(7);
      std::string block(1 << 20, '\0');
      std::ofstream out(file, std::ios::binary);
      for (size_t done = 0; done < kInstallerBytes; done += block.size()) {
        for (size_t i = 0; i < block.size(); i += 8) {
          const uint64_t v = rng();
          std::memcpy(&block[i], &v, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    const std::string d = dir.string();
    ok = std::system(("minisign -G -W -p " + pub.string() + " -s " + d + "/key.sec >/dev/null 2>&1 </dev/null").c_str()) == 0 &&
         std::system(("minisign -S -s " + d + "/key.sec -m " + file.string() + " -x " + sig.string() +
                      " >/dev/null 2>&1 </dev/null").c_str()) == 0;
    key_text = b64(slurp(pub));
    sig_text = b64(slurp(sig));
  }
  ~Installer() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const Installer& installer() {
  static const Installer i;
  return i;
}

void BM_VerifySigInMemory(benchmark::State& state) {
  const Installer& in = installer();
  if (!in.ok) return state.SkipWithError("minisign could not sign the installer");
  auto bytes = read_whole_file(in.file);
  for (auto _ : state) {
    auto s = verify_sig_with_key(in.key_text, *bytes, in.sig_text);
    if (!s) return state.SkipWithError(s.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
}

// What the check and the installation do: the whole file read, then verified.
void BM_VerifySigWithRead(benchmark::State& state) {
  const Installer& in = installer();
  if (!in.ok) return state.SkipWithError("minisign could not sign the installer");
  for (auto _ : state) {
    auto bytes = read_whole_file(in.file);
    auto s = verify_sig_with_key(in.key_text, *bytes, in.sig_text);
    if (!s) return state.SkipWithError(s.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
}

void BM_MinisignTool(benchmark::State& state) {
  const Installer& in = installer();
  if (!in.ok) return state.SkipWithError("minisign could not sign the installer");
  const std::string cmd = "minisign -Vm " + in.file.string() + " -x " + in.sig.string() + " -p " + in.pub.string() +
                          " -q >/dev/null 2>&1 </dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("minisign -Vm refused the signature");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
}

BENCHMARK(BM_VerifySigInMemory)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifySigWithRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MinisignTool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
