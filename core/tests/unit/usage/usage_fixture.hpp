#pragma once
// A throw-away data folder and a fixed clock for the usage-data tests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "detection/analyzer.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/usage_data.hpp"
#include "support/test_support.hpp"

namespace zandrel::testing {

// One data folder with its clock and its own usage data; usable on its own where a test needs several
// folders.
struct UsageFolder {
  // `saving` Deferred: the folder has a writer thread of its own, as the application's has.
  explicit UsageFolder(usage::files::Saving saving = usage::files::Saving::OnCallerThread,
                       usage::files::DeferredSaves::Timing timing = {})
      : data_(dir_.path() / "zandrel", clock_, saving, timing) {
    // 2025-03-14T09:26:53.5897932+00:00
    clock_.set_wall(std::chrono::system_clock::time_point{} + std::chrono::seconds(1741944413) +
                    std::chrono::nanoseconds(589793200));
  }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / "zandrel" / name; }
  void put(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir_.path() / "zandrel");
    write_file(file(name), content);
  }
  std::string get(const std::string& name) const { return read_file(file(name)); }
  // The stores the analyzer works on, and a dictation recorded with the analysis, as the commands run it.
  detection::analyzer::AnalysisStores analysis_stores() {
    return {data_.word_stats(), data_.suggestions(), data_.vocabulary()};
  }
  Status record_dictation(EventSink& events, const usage::statistics::RecordTranscriptionArgs& args) {
    return usage::statistics::record_transcription(data_.history(), events, args,
                                                   detection::analyzer::analysis_of(data_));
  }
  bool has(const std::string& name) const { return std::filesystem::exists(file(name)); }
  // Number of files moved aside as "{stem}.corrupt-*.json".
  int backups(const std::string& stem) const {
    int n = 0;
    if (!std::filesystem::exists(dir_.path() / "zandrel")) return 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "zandrel"))
      if (e.path().filename().string().starts_with(stem + ".corrupt-")) ++n;
    return n;
  }

  TempDir dir_;
  FakeClock clock_;
  usage::UsageData data_;
  static constexpr const char* kNow = "2025-03-14T09:26:53.589793200+00:00";
};

class UsageTest : public ::testing::Test, public UsageFolder {};

}  // namespace zandrel::testing
