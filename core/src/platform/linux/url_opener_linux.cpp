#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/executor.hpp"
#include "platform/url_opener.hpp"

extern char** environ;

namespace zandrel::platform {
namespace {

// Reaps the helpers the opener started, so no zombie stays behind. The thread runs only while a helper
// is still running, looks every 200 ms, and is stopped and joined by the opener's destructor (helpers
// still running then are left to the init process, which adopts them when the application ends).
class HelperReaper {
 public:
  ~HelperReaper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void watch(pid_t pid) {
    std::lock_guard lock(mutex_);
    pending_.push_back(pid);
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // the previous round has ended
      running_ = true;
      thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
  }

 private:
  void run() {
    set_thread_name("zn-url-reaper");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      std::erase_if(pending_, [](pid_t pid) {
        int status = 0;
        pid_t rc;
        do {
          rc = ::waitpid(pid, &status, WNOHANG);
        } while (rc < 0 && errno == EINTR);
        return rc != 0;  // reaped, or no longer our child
      });
      if (pending_.empty()) break;
      cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; });
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<pid_t> pending_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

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
    // xdg-open hands the address to the browser and ends (or stays with the browser it started).
    reaper_.watch(pid);
    return ok();
  }

 private:
  HelperReaper reaper_;
};

}  // namespace

std::unique_ptr<UrlOpener> create_system_url_opener() { return std::make_unique<XdgUrlOpener>(); }

}  // namespace zandrel::platform
