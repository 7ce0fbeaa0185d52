// Parses every input of the wpt URL data; the bases are parsed once, outside
// the timed loop. items_per_second counts URLs, time_per_url is its inverse.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/url/url.hpp"

namespace {

// Collects, once per process, every wpt URL input with a pointer to its already parsed base, then
// times parsing the whole list on each iteration. corpus() fills bases and cases on its first
// call, and the benchmark only reads cases, so the base parsing stays outside the timing.
struct Case {
  std::string input;
  const url::Url* base;
};

// Bases are keyed by their text, so a base shared by many inputs is parsed once; std::map keeps
// element addresses stable across inserts, which the Case pointers rely on.
struct Corpus {
  std::map<std::string, url::Url> bases;
  std::vector<Case> cases;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    std::ifstream in(std::string(VEZA_TESTDATA) + "/urltestdata.json");
    const nlohmann::json data = nlohmann::json::parse(in);
    for (const auto& item : data) {
      if (!item.is_object()) continue;
      const url::Url* base = nullptr;
      if (!item.at("base").is_null()) {
        const std::string text = item.at("base").get<std::string>();
        auto it = out.bases.find(text);
        if (it == out.bases.end()) {
          url::ParseResult r = url::parse(text);
          if (!r) continue;  // wpt never parses the input against a failed base
          it = out.bases.emplace(text, std::move(*r.url)).first;
        }
        base = &it->second;
      }
      out.cases.push_back({item.at("input").get<std::string>(), base});
    }
    return out;
  }();
  return c;
}

void BM_ParseUrlTestData(benchmark::State& state) {
  const auto& cases = corpus().cases;
  for (auto _ : state) {
    for (const Case& c : cases) {
      url::ParseResult r = url::parse(c.input, c.base);
      benchmark::DoNotOptimize(r);
    }
  }
  const auto n = static_cast<int64_t>(cases.size());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["urls"] = static_cast<double>(n);
  // An iteration-invariant rate, inverted, gives seconds per URL: with 800 URLs and 2 ms per
  // iteration, 400,000 URLs per second becomes 2.5 µs per URL.
  state.counters["time_per_url"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseUrlTestData);

}  // namespace
