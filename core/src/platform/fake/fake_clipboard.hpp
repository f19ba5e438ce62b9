#pragma once
// A scripted clipboard for tests: holds one text, can refuse a number of `set_text` calls, can have a
// "listener" that rewrites whatever is set, and can fail reads; a read of a text above its size limit
// fails as the system clipboard's does. Thread-safe.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clipboard.hpp"

namespace zandrel::platform {

class FakeClipboard final : public Clipboard {
 public:
  Status set_text(std::string_view text, Selection selection) override;
  Result<std::string> get_text(std::chrono::milliseconds timeout, std::size_t max_bytes) override;

  // The next `n` set_text calls fail with `error`.
  void fail_sets(int n, Error error = Error{"clipboard busy", ErrorKind::Unavailable});
  // Every text set is replaced at once by `text` (nullopt: no rewriting).
  void rewrite_with(std::optional<std::string> text);
  // Reads fail with `error` (nullopt: reads work).
  void fail_reads(std::optional<Error> error);
  void put(std::optional<std::string> text);
  // Called at the start of every read with its limits (a test advances its clock there to play a slow
  // owner); outside the fake's lock.
  void on_read(std::function<void(std::chrono::milliseconds timeout, std::size_t max_bytes)> hook);
  // Counts the texts handed out: every read, and every `serve()` (another program's paste). Off: none.
  void count_serves(bool on);
  void serve();
  std::optional<std::uint64_t> texts_served() const override;

  [[nodiscard]] std::optional<std::string> content() const;
  [[nodiscard]] std::optional<Selection> last_selection() const;
  [[nodiscard]] int set_calls() const;
  [[nodiscard]] int get_calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> content_;
  std::optional<Selection> last_selection_;
  int failing_sets_ = 0;
  Error set_error_;
  std::optional<std::string> rewrite_;
  std::optional<Error> read_error_;
  std::function<void(std::chrono::milliseconds, std::size_t)> on_read_;
  int set_calls_ = 0;
  int get_calls_ = 0;
  bool count_serves_ = false;
  std::uint64_t served_ = 0;
};

}  // namespace zandrel::platform
