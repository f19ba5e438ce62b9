#pragma once
// One libcurl transfer: the callbacks `Client::send` and `Client::stream` give libcurl, and what those
// callbacks share, set up once for both.
//
// The head is collected as it arrives (a new status line, a redirect hop or a 100 Continue, starts it
// over; the headers of redirect answers are kept apart) and handed to `on_head` once, at the blank line
// of the final answer, or with the first body byte, or at the end for an answer without a body. Body
// chunks go to `on_chunk`. The cancel flag and the quit are looked at on every callback; a transfer
// that receives nothing for `stall_timeout` ends. A hook returning false ends the transfer. Every
// callback is noexcept: a hook that throws is recorded in `failure` and ends the transfer, so nothing
// unwinds through libcurl's frames.
//
// Callbacks run on the thread that performs the transfer; the object must outlive it.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace zandrel::http {

// The failure of a callback that threw. Recording it never throws: the text is best effort.
struct CallbackFailure {
  bool failed = false;
  std::string text;

  void record(const char* what) noexcept;
};

class Transfer {
 public:
  // What the caller does with the answer as it comes; each may be empty.
  struct Hooks {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::string_view chunk)> on_chunk;
    // Bytes so far and the announced total; false cancels.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  };

  // `cancel` may be null; `abandoned` is the client's network. With `follow`, a redirect answer is not
  // the final one. A `stall_timeout` of 0 sets no limit.
  Transfer(const std::atomic<bool>* cancel, const std::atomic<bool>* abandoned, bool follow,
           std::chrono::milliseconds stall_timeout, Hooks hooks);

  // Gives `c` this transfer's header, write and progress callbacks.
  void attach(CURL* c);

  // Whether the transfer is to end now: its cancel flag or the quit; remembered as a cancellation.
  bool cancel_requested();

  // Hands the head over if the transfer ended without doing so (an answer without a body); a hook
  // that throws is recorded in `failure`.
  void finish_head() noexcept;

  // What happened, read once the transfer has ended.
  ResponseHead head;
  bool head_delivered = false;
  bool cancelled = false;  // the cancel flag, the quit, or on_progress returning false
  bool stopped = false;    // on_head or on_chunk returned false
  bool stalled = false;    // nothing arrived for stall_timeout
  std::uint64_t bytes = 0;  // body bytes taken by on_chunk
  CallbackFailure failure;

 private:
  static std::size_t on_header(char* buffer, std::size_t size, std::size_t items, void* user) noexcept;
  static std::size_t on_body(char* data, std::size_t size, std::size_t items, void* user) noexcept;
  static int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) noexcept;

  std::size_t header_line(std::string_view line);
  std::size_t body_chunk(std::string_view chunk);
  int progress(curl_off_t dltotal, curl_off_t dlnow);
  bool deliver_head();

  const std::atomic<bool>* cancel_;
  const std::atomic<bool>* abandoned_;
  bool follow_;
  std::chrono::milliseconds stall_timeout_;
  Hooks hooks_;
  std::chrono::steady_clock::time_point last_data_;
};

}  // namespace zandrel::http
