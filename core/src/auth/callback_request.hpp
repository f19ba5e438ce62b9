#pragma once
// The head of one request to the sign-in callback server, read as its bytes arrive: the request line,
// then header lines up to the blank line, within the limits of `CallbackServerSettings` (a line over
// `max_line_bytes`, or more than `max_header_lines` header lines, refuses the request). A request is
// valid when its method is "GET", its target is "/callback" or "/callback?…", and it has one Host header,
// naming 127.0.0.1 or localhost with the server's port (ASCII case ignored). Whether the callback is
// the one the server waits for (its state) is for the connection loop to judge. Request-line words are split at
// any Unicode White_Space. The connection loop of callback_server.cpp owns one per connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/callback_settings.hpp"

namespace zandrel::auth::service {

class RequestHead {
 public:
  enum class State { Reading, Valid, Refuse };

  // Keeps a reference to `settings`, which must outlive the head.
  RequestHead(std::uint16_t port, const CallbackServerSettings& settings) : port_(port), settings_(settings) {}

  // Takes the next bytes, in whatever pieces the connection delivers them: Reading until the head is
  // complete or a limit is passed.
  State feed(std::string_view bytes);

  // The peer stopped sending (closed, or a limit ran out) before the blank line: a head without even a
  // request line is dropped without an answer (none); otherwise it is judged on what came.
  [[nodiscard]] std::optional<State> ended() const;

  // The request line's target ("/callback?…"), empty before the request line.
  [[nodiscard]] const std::string& target() const { return target_; }

 private:
  void take_request_line(std::string_view line);
  [[nodiscard]] State verdict() const;

  std::uint16_t port_;
  const CallbackServerSettings& settings_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool have_request_line_ = false;
  std::string method_;
  std::string target_;
  std::optional<std::string> host_;
  std::size_t host_lines_ = 0;
  std::size_t headers_ = 0;
};

}  // namespace zandrel::auth::service
