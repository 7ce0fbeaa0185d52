// The installer signature test as a whole process beside `minisign -Vm` on
// the same 256 MiB file and prehashed signature: veza-verify-file (the
// check's streamed test of the open file) and minisign, both pinned to one
// core, run in turn so that both meet the same load. The reported time is
// ours; the counters give both medians of the wall time and the ratio of
// the medians, with the lowest and highest ratio of one pair of runs as the
// spread, the ratio of the medians of the processes' CPU time, and each
// one's peak resident memory over all its runs (ru_maxrss of the child).
//
//   build/bench/veza_bench --benchmark_filter=WholeProcess
//
// VEZA_BENCH_CPU picks the core (default: the last one this process may use).
// The first argument is the size of the writes that made the file, in KiB:
// 2048 is how a download writes an installer, 16 shows a file written in
// small pieces. The second is 1 when the file's pages are evicted from the
// page cache before each run (POSIX_FADV_DONTNEED), so that both read it
// from the disk, as a first test after a download that the system wrote out
// and dropped would.
#include "signed_installer.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench_support::signed_installer;

int bench_cpu() {
  if (const char* env = std::getenv("VEZA_BENCH_CPU")) return std::atoi(env);
  cpu_set_t set;
  CPU_ZERO(&set);
  int last = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) last = c;
  return last;
}

struct Run {
  double wall = -1;  // seconds; negative when it did not start or did not exit with 0
  double cpu = 0;    // user and system seconds, less swayed by others sharing the core
  double peak_mib = 0;  // peak resident memory
};

// Drops the file's pages from the page cache (they are clean: nothing to write).
void evict(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// One run of `argv` pinned to `cpu`.
Run run_pinned(const std::vector<std::string>& argv, int cpu) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return {};
  int status = 0;
  rusage use {};
  if (::wait4(pid, &status, 0, &use) != pid) return {};
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {s, secs(use.ru_utime) + secs(use.ru_stime), static_cast<double>(use.ru_maxrss) / 1024};  // KiB
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_WholeProcessVerify(benchmark::State& state) {
  const auto& in = signed_installer(static_cast<size_t>(state.range(0)));
  if (!in.ok) return state.SkipWithError("minisign could not sign the installer");
  const int cpu = bench_cpu();
  const bool evicted = state.range(1) != 0;
  const auto run = [&](const std::vector<std::string>& argv) {
    if (evicted) evict(in.file);
    return run_pinned(argv, cpu);
  };
  const std::vector<std::string> ours{VEZA_VERIFY_FILE, in.file.string(), in.sig.string(), in.pub.string()};
  const std::vector<std::string> theirs{"minisign", "-Vm", in.file.string(), "-x", in.sig.string(),
                                        "-p", in.pub.string(), "-q"};
  // Once each unmeasured, so that both find the file in memory (unless evicted).
  if (run_pinned(ours, cpu).wall < 0) return state.SkipWithError("veza-verify-file refused the signature");
  if (run_pinned(theirs, cpu).wall < 0) return state.SkipWithError("minisign -Vm refused the signature");
  std::vector<double> our_s, their_s, ratios, our_cpu, their_cpu;
  double our_peak = 0, their_peak = 0;
  bool ours_first = true;
  for (auto _ : state) {
    Run a, b;
    if (ours_first) {
      a = run(ours);
      b = run(theirs);
    } else {
      b = run(theirs);
      a = run(ours);
    }
    ours_first = !ours_first;
    if (a.wall < 0 || b.wall < 0) return state.SkipWithError("a verifier failed");
    state.SetIterationTime(a.wall);
    our_s.push_back(a.wall);
    their_s.push_back(b.wall);
    ratios.push_back(a.wall / b.wall);
    our_cpu.push_back(a.cpu);
    their_cpu.push_back(b.cpu);
    our_peak = std::max(our_peak, a.peak_mib);
    their_peak = std::max(their_peak, b.peak_mib);
  }
  const double ours_med = median(our_s), theirs_med = median(their_s);
  state.counters["ours_ms"] = ours_med * 1000;
  state.counters["minisign_ms"] = theirs_med * 1000;
  state.counters["ratio"] = ours_med / theirs_med;
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["cpu_ratio"] = median(our_cpu) / median(their_cpu);
  state.counters["ours_peak_MiB"] = our_peak;
  state.counters["minisign_peak_MiB"] = their_peak;
  state.counters["core"] = cpu;
}

BENCHMARK(BM_WholeProcessVerify)
    ->ArgNames({"write_kib", "evicted"})
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Args({16, 0})
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
