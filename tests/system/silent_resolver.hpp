#pragma once
// A name server that never answers, for tests of what the application does while its name lookups hang.
//
// `SilentResolver` moves the test process into a mount namespace of its own and puts a resolv.conf over
// /etc/resolv.conf there that names a loopback name server which receives every query and never answers
// it: a name lookup then waits for the C library's own time-outs. Everything the process starts from then
// on (the application included) sees it; nothing outside the process does. It needs the rights to make a
// mount namespace (root) and a process with no other thread yet; `ok()` tells whether it is in place, and
// `why()` why not.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zandrel::system_test {

class SilentResolver {
 public:
  SilentResolver() {
    // A loopback address of its own (all of 127/8 is loopback), so neither a name server of the machine
    // nor this test run at the same time elsewhere is in the way on port 53.
    dns_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (unsigned attempt = 0; dns_ >= 0 && attempt < 16 && address_.empty(); ++attempt) {
      const unsigned n = static_cast<unsigned>(::getpid()) * 16 + attempt;
      const std::string address = "127.83." + std::to_string((n >> 8) & 255) + "." + std::to_string((n & 255) | 1);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(53);
      ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
      if (::bind(dns_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) address_ = address;
    }
    if (address_.empty()) {
      why_ = std::string("no UDP socket on port 53: ") + std::strerror(errno);
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
      return;
    }
    // Our mounts stay in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("the mounts could not be made private: ") + std::strerror(errno);
      return;
    }
    // The resolv.conf lives in a folder of its own, removed with this.
    char dir[] = "/tmp/zn-resolver-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      why_ = std::string("no folder for the resolv.conf: ") + std::strerror(errno);
      return;
    }
    dir_ = dir;
    conf_ = dir_ / "resolv.conf";
    {
      std::ofstream out(conf_);
      out << "nameserver " << address_ << "\n";
    }
    if (::mount(conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("resolv.conf could not be replaced: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SilentResolver() {
    if (mounted_) ::umount2("/etc/resolv.conf", MNT_DETACH);
    if (dns_ >= 0) ::close(dns_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  [[nodiscard]] bool ok() const { return mounted_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  // Queries that reached the name server so far (each waits there unanswered).
  [[nodiscard]] std::size_t queries() {
    char buffer[512];
    while (::recv(dns_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++queries_;
    return queries_;
  }

 private:
  int dns_ = -1;
  std::string address_;
  std::filesystem::path dir_;
  std::filesystem::path conf_;
  bool mounted_ = false;
  std::size_t queries_ = 0;
  std::string why_;
};

}  // namespace zandrel::system_test
