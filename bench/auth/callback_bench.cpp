// Figures for the loopback sign-in callback: how long the browser's request waits for its answer while
// other local clients hold connections open without finishing their requests.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "auth/callback_pages.hpp"
#include "auth/callback_server.hpp"
#include "auth/callback_task.hpp"
#include "auth/device_fingerprint.hpp"
#include "auth/oauth_flow.hpp"
#include "support/test_support.hpp"

namespace {

using namespace zandrel::auth::service;
using steady = std::chrono::steady_clock;

// Time from the browser's connect to the end of the answer, with `range(0)` idle connections open and
// the limits as shipped.
void BM_CallbackBehindIdleConnections(benchmark::State& state) {
  const CallbackServerSettings settings;
  for (auto _ : state) {
    auto listener = Listener::bind_loopback();
    if (!listener) {
      state.SkipWithError("bind failed");
      return;
    }
    const std::uint16_t port = listener->port();
    CallbackServerStop stop(listener->fd());
    auto loop = std::async(std::launch::async, [&] {
      auto accepted = accept_callback_request(*listener, port, "s", settings, zandrel::SystemClock::instance(), &stop);
      if (accepted) write_callback_response(success_response(), std::move(accepted->connection));
      return accepted.has_value();
    });
    std::vector<int> idle;
    for (std::int64_t i = 0; i < state.range(0); ++i) idle.push_back(zandrel::testing::connect_loopback(port));

    const auto start = steady::now();
    int browser = zandrel::testing::connect_loopback(port);
    const std::string request = "GET /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ::send(browser, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    while (::recv(browser, buf, sizeof buf, 0) > 0) {
    }
    state.SetIterationTime(std::chrono::duration<double>(steady::now() - start).count());

    ::close(browser);
    for (int fd : idle) ::close(fd);
    stop.request();
    if (!loop.get()) state.SkipWithError("no callback accepted");
  }
}
BENCHMARK(BM_CallbackBehindIdleConnections)->Arg(0)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
