// Model downloads over loopback: 256 MB streamed through the shared HTTP client and hashed as it
// arrives, and the same through the model downloader (hash, write to a new temporary file, check),
// both on the shared client's chunk-callback download. The goal is 300 MB/s; read the bytes_per_second
// column (MiB/s). For figures run the binary on an idle machine:
//   build/relwithdebinfo/bench/bench_http --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/log.hpp"
#include "http/client.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"
#include "transcription/download.hpp"
#include "transcription/sha256.hpp"

namespace tr = zandrel::transcription;
namespace http = zandrel::http;

namespace {

constexpr std::size_t kBodyBytes = 256u << 20;

// The served file and its digest, made once.
struct Payload {
  std::string body;
  std::string digest;
  Payload() : body(kBodyBytes, '\0') {
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 7);
    tr::Sha256 h;
    h.update(body);
    digest = h.hex_digest();
  }
};

const Payload& payload() {
  static const Payload p;
  return p;
}

// Serves the payload at /model.bin in 1 MiB writes, without copying it per request.
struct ModelHost {
  httplib::Server server;
  zandrel::testing::LoopbackServer running{routes(server)};

  static httplib::Server& routes(httplib::Server& s) {
    s.Get("/model.bin", [](const httplib::Request&, httplib::Response& res) {
      const std::string& body = payload().body;
      res.set_content_provider(body.size(), "application/octet-stream",
                               [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, std::min<std::size_t>(length, 1u << 20));
                               });
    });
    return s;
  }
};

void BM_StreamWhileHashing(benchmark::State& state) {
  zandrel::log::set_filter("warn");
  (void)payload();
  ModelHost host;
  http::ClientOptions options;
  options.maker_service = false;
  options.report_failures = false;
  options.breadcrumbs = false;
  auto client = http::Network().client(options);
  for (auto _ : state) {
    tr::Sha256 hash;
    http::StreamRequest req;
    req.url = host.running.url("/model.bin");
    req.on_chunk = [&](std::string_view chunk) {
      hash.update(chunk);
      return true;
    };
    auto got = (*client)->stream(req);
    if (!got) state.SkipWithError(got.error().text.c_str());
    if (hash.hex_digest() != payload().digest) state.SkipWithError("digest mismatch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_StreamWhileHashing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelDownloadToDisk(benchmark::State& state) {
  zandrel::log::set_filter("warn");
  (void)payload();
  ModelHost host;
  zandrel::testing::TempDir dir;
  auto client = tr::download_client(http::Network{});
  tr::DownloadContext ctx{};
  for (auto _ : state) {
    // A new temporary file each time, as every real attempt has: rewriting one truncated file would
    // also measure the file system flushing the replaced data on close.
    const auto temp = tr::temp_file_path(dir / "model.bin");
    auto got = tr::download_file(**client, host.running.url("/model.bin"), temp, kBodyBytes, payload().digest,
                                 "model.bin", 0, kBodyBytes, nullptr, ctx);
    if (!got) state.SkipWithError(got.error().text().c_str());
    state.PauseTiming();
    std::filesystem::remove(temp);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ModelDownloadToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
