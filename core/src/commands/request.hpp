#pragma once
// One call of a page, as the shell hands it to the dispatcher, independent of how it travelled: the
// command name, the arguments (the value the shell has already read, the JSON text of a caller that has
// not, or a raw byte body), the calling window's label, and the reply callback. The request is moved, never copied, from the shell into the wrapper or its task.
//
// The reply callback receives exactly one answer: success with the JSON text of the result, or failure
// with the JSON text of a string holding the error. A request released without an answer (an unknown
// name) never calls it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace zandrel::commands {

struct Reply {
  bool ok = false;
  std::string json;  // the result, or the error as a JSON string
};

using ReplyFn = std::move_only_function<void(Reply)>;

// A page may send a raw byte body instead of a JSON argument object.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// Arguments the shell has already read from the page's message; handed on as they are, not written
// back to text and read again.
struct ParsedArgs {
  json::Value value;
};

class Request {
 public:
  Request(std::string name, std::string args_json, std::string window_label, ReplyFn reply)
      : name_(std::move(name)), args_(std::move(args_json)), window_(std::move(window_label)), reply_(std::move(reply)) {}
  Request(std::string name, ParsedArgs args, std::string window_label, ReplyFn reply)
      : name_(std::move(name)), args_(std::move(args)), window_(std::move(window_label)), reply_(std::move(reply)) {}
  Request(std::string name, RawBytes body, std::string window_label, ReplyFn reply)
      : name_(std::move(name)), args_(std::move(body)), window_(std::move(window_label)), reply_(std::move(reply)) {}
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& window_label() const { return window_; }
  [[nodiscard]] bool is_raw() const { return std::holds_alternative<RawBytes>(args_); }
  // The argument text; empty for a raw body and for arguments handed on already read.
  [[nodiscard]] std::string_view args_json() const {
    const auto* text = std::get_if<std::string>(&args_);
    return text ? std::string_view(*text) : std::string_view();
  }
  // The arguments handed on already read; null otherwise.
  [[nodiscard]] const json::Value* parsed_args() const {
    const auto* parsed = std::get_if<ParsedArgs>(&args_);
    return parsed ? &parsed->value : nullptr;
  }

  // Success with the JSON text of the result. Later answers are ignored.
  void answer_ok(std::string json) { answer(Reply{true, std::move(json)}); }
  // Failure with the error text (written as a JSON string here). Later answers are ignored.
  void answer_error(std::string_view text);
  [[nodiscard]] bool answered() const { return answered_; }

 private:
  void answer(Reply reply);

  std::string name_;
  std::variant<std::string, ParsedArgs, RawBytes> args_;
  std::string window_;
  ReplyFn reply_;
  bool answered_ = false;
};

}  // namespace zandrel::commands
