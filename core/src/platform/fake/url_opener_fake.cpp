/*
 * Checks an address, records it and passes it to an optional hook; a scripted failure comes first,
 * and neither it nor a refused address is recorded.
 */
#include "platform/fake/url_opener_fake.hpp"

namespace zandrel::platform {

Status FakeUrlOpener::open(std::string_view url) {
  std::function<void(const std::string&)> browser;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    if (!is_openable_url(url)) return fail("Refusing to open an address that is not an http(s) URL", ErrorKind::Parse);
    opened_.emplace_back(url);
    // Copied so the hook runs after the lock is released; it can then call opened() without
    // deadlocking.
    browser = browser_;
  }
  if (browser) browser(std::string(url));
  return ok();
}

void FakeUrlOpener::set_browser(std::function<void(const std::string&)> browser) {
  std::lock_guard lock(mutex_);
  browser_ = std::move(browser);
}

void FakeUrlOpener::fail_with(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace zandrel::platform
