#pragma once
// A scriptable global input source for tests. `start` runs a thread of its own, like the real source:
// it sends the scripted install report (or none at all), then waits for a quit request and reports the
// end, optionally only after the test lets it (to stand for a thread that is slow to wind down). Key
// events are sent by the test with `send`, which calls `on_key` on the test's thread.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/global_input.hpp"

namespace zandrel::platform {

class FakeGlobalInputSource final : public GlobalInputSource {
 public:
  enum class Install { Succeed, Fail, Never };

  FakeGlobalInputSource() = default;
  ~FakeGlobalInputSource() override;

  Status start(InputCallbacks callbacks) override;
  void request_quit() override;
  void join() override;

  // Script, before start.
  void set_install(Install mode, std::string failure = "Keyboard hook could not be installed.", bool mouse = true);
  // While held, the thread does not end after a quit request until `release_end`.
  void hold_end();
  void release_end();
  // Makes the thread end on its own (as a lost connection would), with an optional crash text.
  void end_now(std::optional<std::string> crash = std::nullopt);

  // Delivers one event as the source would (nothing when not started or already ended).
  void send(std::string_view key, bool pressed);
  void tap(std::string_view key) {
    send(key, true);
    send(key, false);
  }

  [[nodiscard]] bool started() const;
  [[nodiscard]] bool quit_requested() const;
  [[nodiscard]] bool ended() const;
  // Whether the source's thread has nothing left to do on its own: not started, ended, or waiting for
  // a quit or a held end after its install report. Tests that move fake time wait for this.
  [[nodiscard]] bool at_rest() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  InputCallbacks callbacks_;
  Install install_ = Install::Succeed;
  std::string failure_;
  bool mouse_ = true;
  bool hold_ = false;
  bool started_ = false;
  bool reported_ = false;  // the install outcome was handed over (or, for Never, never will be)
  Install mode_ = Install::Succeed;
  bool quit_ = false;
  bool ended_ = false;
  std::optional<std::string> crash_;
  std::thread thread_;
};

}  // namespace zandrel::platform
