/*
 * Keeps one optional text under a mutex and lets a test script what happens around it. A set
 * passes the pending failures first, then the rewrite, and only then changes the stored text; a
 * read runs the hook first, then tests the scripted error, a missing text and the size limit in
 * that order. Test setters such as put change the same state directly, without touching the call
 * counts.
 */
#include "platform/fake/fake_clipboard.hpp"

#include <fmt/format.h>

namespace zandrel::platform {

Status FakeClipboard::set_text(std::string_view text, Selection selection) {
  std::lock_guard lock(mutex_);
  ++set_calls_;
  // A refused set leaves content_ and last_selection_ as they were, though it is already counted
  // in set_calls_. After fail_sets(2), two calls fail and the third stores its text.
  if (failing_sets_ > 0) {
    --failing_sets_;
    return fail(set_error_);
  }
  content_ = rewrite_ ? *rewrite_ : std::string(text);
  last_selection_ = selection;
  return ok();
}

Result<std::string> FakeClipboard::get_text(std::chrono::milliseconds timeout, std::size_t max_bytes) {
  std::function<void(std::chrono::milliseconds, std::size_t)> hook;
  {
    std::lock_guard lock(mutex_);
    ++get_calls_;
    // The hook is copied under the lock and run outside it, because the mutex is not recursive: a
    // hook that calls put or fail_reads would otherwise deadlock. The state is examined only
    // afterwards, so this same read sees what the hook changed.
    hook = on_read_;
  }
  if (hook) hook(timeout, max_bytes);
  std::lock_guard lock(mutex_);
  if (read_error_) return fail(*read_error_);
  if (!content_) return fail("the clipboard holds no text", ErrorKind::NotFound);
  // A text of exactly max_bytes still passes; with a limit of 4, four bytes are returned and five
  // fail.
  if (content_->size() > max_bytes) return fail(fmt::format("the clipboard holds more than {} bytes", max_bytes));
  ++served_;
  return *content_;
}

void FakeClipboard::count_serves(bool on) {
  std::lock_guard lock(mutex_);
  count_serves_ = on;
}

void FakeClipboard::serve() {
  std::lock_guard lock(mutex_);
  ++served_;
}

std::optional<std::uint64_t> FakeClipboard::texts_served() const {
  std::lock_guard lock(mutex_);
  // served_ grows even while counting is off, so switching it on later also reveals the earlier
  // serves.
  if (!count_serves_) return std::nullopt;
  return served_;
}

void FakeClipboard::on_read(std::function<void(std::chrono::milliseconds, std::size_t)> hook) {
  std::lock_guard lock(mutex_);
  on_read_ = std::move(hook);
}

void FakeClipboard::fail_sets(int n, Error error) {
  std::lock_guard lock(mutex_);
  failing_sets_ = n;
  set_error_ = std::move(error);
}

void FakeClipboard::rewrite_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  rewrite_ = std::move(text);
}

void FakeClipboard::fail_reads(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

void FakeClipboard::put(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  content_ = std::move(text);
}

std::optional<std::string> FakeClipboard::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

std::optional<Selection> FakeClipboard::last_selection() const {
  std::lock_guard lock(mutex_);
  return last_selection_;
}

int FakeClipboard::set_calls() const {
  std::lock_guard lock(mutex_);
  return set_calls_;
}

int FakeClipboard::get_calls() const {
  std::lock_guard lock(mutex_);
  return get_calls_;
}

}  // namespace zandrel::platform
