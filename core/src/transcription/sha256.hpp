#pragma once
// Incremental SHA-256 (OpenSSL), for hashing model files while they stream.

#include <memory>
#include <string>
#include <string_view>

namespace zandrel::transcription {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // 64 lower-case hex characters; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zandrel::transcription
