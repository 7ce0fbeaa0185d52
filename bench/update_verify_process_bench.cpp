// The installer signature test as a whole process beside `minisign -Vm` on
// the same 256 MiB file and prehashed signature: veza-verify-file (the
// check's hold-then-verify) and minisign, both pinned to one core, run in
// turn so that both meet the same load. The reported time is ours; the
// counters give both medians of the wall time and the ratio of the
// medians, with the lowest and highest ratio of one pair of runs as the
// spread, and the ratio of the medians of the processes' CPU time.
//
//   build/bench/veza_bench --benchmark_filter=WholeProcess
//
// VEZA_BENCH_CPU picks the core (default: the last one this process may use).
// The argument is the size of the writes that made the file, in KiB: 2048
// is how a download writes an installer, 16 shows a file written in small
// pieces.
#include "signed_installer.hpp"

#include <benchmark/benchmark.h>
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
};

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
  return {s, secs(use.ru_utime) + secs(use.ru_stime)};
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
  const std::vector<std::string> ours{VEZA_VERIFY_FILE, in.file.string(), in.sig.string(), in.pub.string()};
  const std::vector<std::string> theirs{"minisign", "-Vm", in.file.string(), "-x", in.sig.string(),
                                        "-p", in.pub.string(), "-q"};
  // Once each unmeasured, so that both find the file in memory.
  if (run_pinned(ours, cpu).wall < 0) return state.SkipWithError("veza-verify-file refused the signature");
  if (run_pinned(theirs, cpu).wall < 0) return state.SkipWithError("minisign -Vm refused the signature");
  std::vector<double> our_s, their_s, ratios, our_cpu, their_cpu;
  bool ours_first = true;
  for (auto _ : state) {
    Run a, b;
    if (ours_first) {
      a = run_pinned(ours, cpu);
      b = run_pinned(theirs, cpu);
    } else {
      b = run_pinned(theirs, cpu);
      a = run_pinned(ours, cpu);
    }
    ours_first = !ours_first;
    if (a.wall < 0 || b.wall < 0) return state.SkipWithError("a verifier failed");
    state.SetIterationTime(a.wall);
    our_s.push_back(a.wall);
    their_s.push_back(b.wall);
    ratios.push_back(a.wall / b.wall);
    our_cpu.push_back(a.cpu);
    their_cpu.push_back(b.cpu);
  }
  const double ours_med = median(our_s), theirs_med = median(their_s);
  state.counters["ours_ms"] = ours_med * 1000;
  state.counters["minisign_ms"] = theirs_med * 1000;
  state.counters["ratio"] = ours_med / theirs_med;
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["cpu_ratio"] = median(our_cpu) / median(their_cpu);
  state.counters["core"] = cpu;
}

BENCHMARK(BM_WholeProcessVerify)->Arg(2048)->Arg(16)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
