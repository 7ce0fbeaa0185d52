// The installer signature test on a 256 MiB installer, in this process:
// from bytes already in memory, and as the check and the installation do
// it, streamed from the open file. The whole-process comparison with the
// real minisign tool is update_verify_process_bench.cpp.
#include "signed_installer.hpp"
#include "update/file_read.hpp"
#include "update/verify.hpp"

#include <benchmark/benchmark.h>

namespace {

using bench_support::kInstallerBytes;
using bench_support::signed_installer;

void BM_VerifySigInMemory(benchmark::State& state) {
  const auto& in = signed_installer();
  if (!in.ok) return state.SkipWithError("minisign could not sign the installer");
  auto bytes = read_whole_file(in.file);
  for (auto _ : state) {
    auto s = verify_sig_with_key(in.key_text, *bytes, in.sig_text);
    if (!s) return state.SkipWithError(s.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
}

// What the check and the installation do: the file opened, then streamed through the test.
void BM_VerifySigWithRead(benchmark::State& state) {
  const auto& in = signed_installer();
  if (!in.ok) return state.SkipWithError("minisign could not sign the installer");
  for (auto _ : state) {
    auto file = plat::ReadFile::open(in.file);
    if (!file) return state.SkipWithError(file.error().c_str());
    auto v = verify_sig_file_with_key(in.key_text, *file, in.sig_text);
    if (!v.status) return state.SkipWithError(v.status.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
}

BENCHMARK(BM_VerifySigInMemory)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifySigWithRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
