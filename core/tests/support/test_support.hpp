#pragma once
// Helpers shared by the test suites: throw-away folders and environment overrides.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace zandrel::testing {

// A fresh folder under the system temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) one environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& p);

// Samples of a 16-bit PCM mono WAV file as floats in [-1, 1); `sample_rate`, when given, receives the
// rate of its "fmt " chunk. Empty when the file has no data chunk.
std::vector<float> read_wav_pcm16(const std::filesystem::path& p, int* sample_rate = nullptr);
void write_file(const std::filesystem::path& p, const std::string& content);

// Polls `condition` until it holds or `limit` has passed; returns whether it held. For waiting on
// something another thread does when there is no latch to wait on (the limit is a safety net only,
// never part of what a test asserts).
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30'000));

// A fake clock (moved only by `advance`, sleepers wait for it) that counts how often its monotonic
// time was read, so a test can wait until a waiter has looked at the time after an advance.
class ReadCountingClock final : public Clock {
 public:
  ReadCountingClock() { fake_.set_auto_advance(false); }
  std::chrono::steady_clock::time_point now() const override {
    auto t = fake_.now();
    reads_.fetch_add(1);
    return t;
  }
  std::chrono::system_clock::time_point wall_now() const override { return fake_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override { fake_.sleep_for(d); }
  void advance(std::chrono::nanoseconds d) { fake_.advance(d); }
  // Reads so far. A read counts once it has taken the time, so reads() + 2 is a read that began
  // after this call.
  [[nodiscard]] std::uint64_t reads() const { return reads_.load(); }

 private:
  FakeClock fake_;
  mutable std::atomic<std::uint64_t> reads_{0};
};

// A client socket connected to 127.0.0.1:port, or -1 when nothing listens there.
int connect_loopback(std::uint16_t port);

// Sends `request` to 127.0.0.1:port (shutting down the writing side after it when `half_close`) and
// reads the whole answer until the server closes; "<connect failed>" when nothing listens.
std::string exchange_raw(std::uint16_t port, std::string_view request, bool half_close = false);

}  // namespace zandrel::testing
