#pragma once
// The model host of the system tests: serves the tone bundle's files (app_harness.hpp) where the
// catalogue the harness writes points, and, when given one, a Whisper file as Base (English)
// (AppOptions::whisper_base). Paced, it sends each file in small pieces with a pause between
// them, so a download lasts long enough to be killed in the middle; unpaced, at full speed.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "app_harness.hpp"
#include "support/loopback_server.hpp"

namespace zandrel::system_test {

class ToneModelHost {
 public:
  explicit ToneModelHost(bool paced = false, const std::optional<std::filesystem::path>& whisper_base = std::nullopt)
      : paced_(paced) {
    const std::string prefix = "/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/";
    for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"})
      files_[prefix + name] = slurp(AppHarness::tone_dir() / name).value_or("");
    if (whisper_base) files_["/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin"] = slurp(*whisper_base).value_or("");
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const auto found = files_.find(req.path);
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      const std::string* body = &found->second;
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::size_t piece = std::max<std::size_t>(body->size() / 8, 4096);
                                 const std::size_t n = std::min(length, piece);
                                 // Paces the body (a slow link), not a synchronisation.
                                 if (paced_) std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                 return sink.write(body->data() + offset, n);
                               });
    });
    loopback_.emplace(server_);
  }
  [[nodiscard]] std::string origin() const { return loopback_->origin(); }
  void paced(bool on) { paced_ = on; }

 private:
  std::atomic<bool> paced_;
  std::map<std::string, std::string> files_;
  httplib::Server server_;
  std::optional<testing::LoopbackServer> loopback_;
};

}  // namespace zandrel::system_test
