#pragma once
// Helpers shared by the test suites: throw-away folders and environment overrides.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace zandrel::testing
