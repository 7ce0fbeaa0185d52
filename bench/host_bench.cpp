// Parsing a URL whose host has many international labels, over growing
// inputs: the time per byte should stay flat as the host grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "context/url/url.hpp"

namespace {

// "https://" + label × n + "com/", about `bytes` long.
std::string many_labels(std::string_view label, int64_t bytes) {
  std::string s = "https://";
  while (static_cast<int64_t>(s.size()) + 4 < bytes) s += label;
  return s + "com/";
}

void run(benchmark::State& state, std::string_view label) {
  const std::string input = many_labels(label, state.range(0));
  if (!url::parse(input)) {
    state.SkipWithError("the input does not parse");
    return;
  }
  for (auto _ : state) {
    url::ParseResult r = url::parse(input);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

// Latin labels that each become "xn--" labels.
void BM_HostManyIdnLabels(benchmark::State& state) { run(state, "\xC3\xBC."); }  // "ü."
// Right-to-left labels: the bidi rule then applies across all labels.
void BM_HostManyRtlLabels(benchmark::State& state) { run(state, "\xD7\x90."); }  // "א."

BENCHMARK(BM_HostManyIdnLabels)->Arg(3'000)->Arg(30'000)->Arg(300'000)->Arg(900'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostManyRtlLabels)->Arg(3'000)->Arg(30'000)->Arg(300'000)->Arg(900'000)->Unit(benchmark::kMillisecond);

}  // namespace
