/*
 * Runs one thread that walks through a scripted life: report the install outcome, wait for a quit,
 * wait until the end is no longer held, then report the end. The flags shared with the test are
 * guarded by one mutex, and each change that can let the thread go on notifies the condition
 * variable. Callbacks run outside that mutex, so they may call back into this object.
 */
#include "platform/fake/fake_global_input.hpp"

namespace zandrel::platform {

FakeGlobalInputSource::~FakeGlobalInputSource() {
  // The hold must be lifted before joining, or a thread still held by the test would never finish
  // and join would block forever.
  release_end();
  request_quit();
  join();
}

Status FakeGlobalInputSource::start(InputCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  if (started_) return fail("the input source was started before");
  // The callbacks are stored before the thread exists and never replaced, since a second start is
  // refused. That is why run and send can use them without the lock.
  callbacks_ = std::move(callbacks);
  started_ = true;
  thread_ = std::thread([this] { run(); });
  return ok();
}

void FakeGlobalInputSource::run() {
  Install mode;
  {
    std::lock_guard lock(mutex_);
    mode = install_;
    mode_ = mode;
  }
  if (mode == Install::Succeed) {
    callbacks_.on_installed(InputInstall{4242, true, mouse_});
  } else if (mode == Install::Fail) {
    callbacks_.on_installed(fail(failure_));
  }
  std::optional<std::string> crash;
  {
    std::unique_lock lock(mutex_);
    // Set for Never too, where no callback ran, so that at_rest can become true in that case as
    // well.
    reported_ = true;
    // A failed install ends the thread at once, as the real source does.
    if (mode != Install::Fail) cv_.wait(lock, [&] { return quit_; });
    cv_.wait(lock, [&] { return !hold_; });
    // Read only after both waits, so a crash text given to end_now while the thread was waiting is
    // still reported.
    crash = crash_;
  }
  if (callbacks_.on_ended) callbacks_.on_ended(crash);
  std::lock_guard lock(mutex_);
  // Set after on_ended has returned, so a test that sees ended() knows the callback is finished.
  ended_ = true;
  cv_.notify_all();
}

bool FakeGlobalInputSource::at_rest() const {
  std::lock_guard lock(mutex_);
  if (!started_ || ended_) return true;
  // After the report the thread is idle in one of two waits: for a quit, which a failed install
  // skips, or for the hold to be lifted. With a quit requested and no hold it is still on its way
  // to on_ended, so this is false until ended_ is set.
  return reported_ && ((mode_ != Install::Fail && !quit_) || hold_);
}

void FakeGlobalInputSource::request_quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  cv_.notify_all();
}

void FakeGlobalInputSource::join() {
  // A call from one of the callbacks on the source's own thread returns at once, as a thread
  // cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void FakeGlobalInputSource::set_install(Install mode, std::string failure, bool mouse) {
  std::lock_guard lock(mutex_);
  install_ = mode;
  failure_ = std::move(failure);
  mouse_ = mouse;
}

void FakeGlobalInputSource::hold_end() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void FakeGlobalInputSource::release_end() {
  std::lock_guard lock(mutex_);
  hold_ = false;
  cv_.notify_all();
}

void FakeGlobalInputSource::end_now(std::optional<std::string> crash) {
  std::lock_guard lock(mutex_);
  crash_ = std::move(crash);
  quit_ = true;
  cv_.notify_all();
}

void FakeGlobalInputSource::send(std::string_view key, bool pressed) {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || ended_) return;
  }
  if (callbacks_.on_key) callbacks_.on_key(key, pressed);
}

bool FakeGlobalInputSource::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool FakeGlobalInputSource::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

bool FakeGlobalInputSource::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace zandrel::platform
