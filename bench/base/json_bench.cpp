// Figures for the strict JSON reader on wide objects: reading time must grow with the number of keys,
// not with its square (every key is checked against the others for a repeat).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "base/json.hpp"

namespace {

// {"key0":0,"key1":1,…} with `n` keys.
std::string wide_object(std::int64_t n) {
  std::string text = "{";
  for (std::int64_t i = 0; i < n; ++i) text += fmt::format("{}\"key{}\":{}", i == 0 ? "" : ",", i, i);
  return text + "}";
}

void BM_ParseWideObject(benchmark::State& state) {
  const std::string text = wide_object(state.range(0));
  for (auto _ : state) {
    auto v = zandrel::json::parse(text);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseWideObject)->Arg(10)->Arg(10'000)->Arg(40'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
