/*
 * Samples are only appended while the benchmark runs; sorting waits until report, which adds no
 * counters when there are no samples.
 */
#pragma once
// Per-iteration times of a benchmark, reported as p50 and p95 counters in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zandrel::bench {

class Percentiles {
 public:
  void add(std::chrono::steady_clock::duration d) { ms_.push_back(std::chrono::duration<double, std::milli>(d).count()); }
  void report(benchmark::State& state, const std::string& prefix = "") {
    if (ms_.empty()) return;
    std::sort(ms_.begin(), ms_.end());
    // Picks a real sample without interpolating: of 100, q = 0.95 gives index 95, the 96th
    // smallest.
    const auto at = [&](double q) { return ms_[std::min(ms_.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms_.size())))]; };
    state.counters[prefix + "p50_ms"] = at(0.50);
    state.counters[prefix + "p95_ms"] = at(0.95);
    state.counters[prefix + "max_ms"] = ms_.back();
  }

 private:
  std::vector<double> ms_;
};

}  // namespace zandrel::bench
