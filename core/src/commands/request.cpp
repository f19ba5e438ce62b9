/*
 * Packs a command's outcome into a reply and delivers the first one only.
 */
#include "commands/request.hpp"

#include "base/json.hpp"

namespace zandrel::commands {

void Request::answer_error(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  json::append_escaped(out, text);
  answer(Reply{false, std::move(out)});
}

void Request::answer(Reply reply) {
  if (answered_) return;
  // Set before the callback runs, so an answer made from inside it is ignored.
  answered_ = true;
  if (reply_) {
    auto fn = std::move(reply_);
    fn(std::move(reply));
  }
}

}  // namespace zandrel::commands
