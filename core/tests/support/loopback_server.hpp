#pragma once
// Runs a cpp-httplib server for a test or a benchmark: bound to 127.0.0.1 at a port the system picks,
// listening on its own thread from construction (which returns once it accepts connections) until
// destruction (which stops it and joins the thread). Set the routes before constructing this.
//
//   httplib::Server server;
//   server.Get("/f", ...);
//   zandrel::testing::LoopbackServer loopback(server);
//   client.get(loopback.url("/f"));

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace zandrel::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the loopback test server could not bind a port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("the loopback test server did not start listening within 10 s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string url(std::string_view path) const { return origin() + std::string(path); }

 private:
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zandrel::testing
