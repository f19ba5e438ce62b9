#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/url_opener.hpp"

extern char** environ;

namespace zandrel::platform {
namespace {

class XdgUrlOpener final : public UrlOpener {
 public:
  Status open(std::string_view url) override {
    if (!is_openable_url(url)) return fail("Refusing to open an address that is not an http(s) URL", ErrorKind::Parse);
    std::string program = "xdg-open";
    std::string arg(url);
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) {
      return fail(std::string("Failed to start xdg-open: ") + std::strerror(rc),
                  rc == ENOENT ? ErrorKind::Unavailable : ErrorKind::Other);
    }
    // xdg-open hands the address to the browser and ends; reap it so no zombie stays behind.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return ok();
  }
};

}  // namespace

std::unique_ptr<UrlOpener> create_system_url_opener() { return std::make_unique<XdgUrlOpener>(); }

}  // namespace zandrel::platform
