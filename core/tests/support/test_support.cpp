/*
 * Gives tests throw-away folders, environment overrides, whole-file and WAV reading, polling and
 * raw loopback TCP exchanges. The two scope types undo in their destructors what their
 * constructors did, so nested overrides of one variable must end in reverse order. The WAV reader
 * parses the bytes the plain file reader returns, and the raw exchange runs on a socket from the
 * connect helper, which it closes itself.
 */
#include "support/test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zandrel::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zandrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters in place, so the path is copied from
  // `templ` only after the call.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Every filesystem call below takes this error code, since an exception leaving a destructor
  // would end the test process.
  std::error_code ec;
  // Make read-only folders removable again before removing them.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before setenv or unsetenv can invalidate getenv's pointer. An empty
  // `old_` means the variable was unset, which differs from being set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<float> read_wav_pcm16(const std::filesystem::path& p, int* sample_rate) {
  const std::string bytes = read_file(p);
  std::vector<float> out;
  // Chunks start after the 12 bytes of "RIFF", the file size and "WAVE".
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t len = 0;
    std::memcpy(&len, bytes.data() + pos + 4, 4);
    // The rate follows the 8-byte chunk header, the format tag and the channel count, so it fills
    // bytes 12 to 15 of the chunk.
    if (bytes.compare(pos, 4, "fmt ") == 0 && sample_rate && pos + 16 <= bytes.size()) {
      std::int32_t rate = 0;
      std::memcpy(&rate, bytes.data() + pos + 12, 4);
      *sample_rate = rate;
    }
    if (bytes.compare(pos, 4, "data") == 0) {
      // A length beyond the end of the file is cut to the bytes present, and an odd last byte is
      // dropped by the halving.
      std::size_t available = std::min<std::size_t>(len, bytes.size() - (pos + 8));
      out.resize(available / 2);
      for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + pos + 8 + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0F;
      }
      return out;
    }
    // RIFF pads odd chunks to an even length: for len 5 the step is 8 + 5 + 1 = 14.
    pos += 8 + std::size_t{len} + (len & 1U);
  }
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is looked at before the deadline, so it is tried once even with a zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short pause between looks keeps the poll from starving the thread it waits for.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string exchange_raw(std::uint16_t port, std::string_view request, bool half_close) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "<connect failed>";
  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of a SIGPIPE that would kill the test.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace zandrel::testing
