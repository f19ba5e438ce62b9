// The running instance's hand-off reader (`serve_handoff_peers`) over a real listening socket, fed the
// way a second start feeds it. The first byte says how: its low four bits give the number of pieces the
// rest is cut into (each written on its own), its high bit opens a connection first that never sends
// anything. The rest is the message. Whatever the cuts and the silent peer, the reader acknowledges and
// delivers exactly the messages `decode_handoff` accepts, each once and unchanged, and answers every
// other one by closing the connection.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/single_instance.hpp"

using namespace zandrel;

namespace {

// One listening socket for the whole run, in a private folder of its own.
struct Listener {
  sockaddr_un addr{};
  int fd = -1;
  Listener() {
    char dir[] = "/tmp/zn-handoff-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/instance.sock", dir);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(::listen(fd, 64) == 0);
  }
  int connect() const {
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(c >= 0);
    FUZZ_CHECK(::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
    return c;
  }
};

const Listener& listener() {
  static const Listener l;
  return l;
}

// Waits until `fd` is readable, at most `limit`. A signal (libFuzzer's timeout alarm, every few seconds)
// interrupts the wait without ending it.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (rc >= 0 || errno != EINTR) return rc == 1;
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the reader gave up on an oversized message: it closed the connection
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieces = (data[0] & 0x0f) + 1;
  const bool silent_peer = (data[0] & 0x80) != 0;
  const std::string_view message = fuzz::as_text(data + 1, size - 1);
  const Listener& l = listener();

  const int wake = ::eventfd(0, EFD_CLOEXEC);
  FUZZ_CHECK(wake >= 0);
  std::vector<shell::Handoff> delivered;
  std::thread reader([&] { shell::serve_handoff_peers(l.fd, wake, [&](shell::Handoff h) { delivered.push_back(std::move(h)); }); });

  const int silent = silent_peer ? l.connect() : -1;
  const int client = l.connect();
  const std::size_t step = message.size() / pieces + 1;
  for (std::size_t at = 0; at < message.size(); at += step) write_all(client, message.substr(at, step));
  ::shutdown(client, SHUT_WR);
  // The reader answers a complete message at once; the silent peer must not hold it up.
  FUZZ_CHECK(wait_readable(client, std::chrono::seconds(5)));
  char ack = 0;
  const bool acknowledged = ::recv(client, &ack, 1, 0) == 1 && ack == 'k';

  const std::uint64_t one = 1;
  FUZZ_CHECK(::write(wake, &one, sizeof one) == sizeof one);
  reader.join();
  ::close(client);
  if (silent >= 0) ::close(silent);
  ::close(wake);

  const auto expected = shell::decode_handoff(message);
  FUZZ_CHECK(acknowledged == expected.has_value());
  FUZZ_CHECK(delivered.size() == (expected ? 1U : 0U));
  if (expected) FUZZ_CHECK(delivered.front() == *expected);
  return 0;
}
