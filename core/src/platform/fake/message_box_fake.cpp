/*
 * Pairs each shown request with the oldest queued answer, without blocking. Answers must be queued
 * before the call that should receive them.
 */
#include "platform/fake/message_box_fake.hpp"

namespace zandrel::platform::fake {

Result<MessageBoxAnswer> FakeMessageBox::show(const MessageBoxRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (answers_.empty()) return MessageBoxAnswer::Closed;
  auto next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

// The queue holds whole results, so a test can also queue a failure.
void FakeMessageBox::answer(Result<MessageBoxAnswer> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<MessageBoxRequest> FakeMessageBox::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zandrel::platform::fake
