#pragma once
// A message box for tests: records every request and answers with the queued answers in order
// (Closed once they run out).

#include <deque>
#include <mutex>
#include <vector>

#include "platform/message_box.hpp"

namespace zandrel::platform::fake {

class FakeMessageBox final : public MessageBox {
 public:
  Result<MessageBoxAnswer> show(const MessageBoxRequest& request) override;

  void answer(Result<MessageBoxAnswer> answer);
  [[nodiscard]] std::vector<MessageBoxRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Result<MessageBoxAnswer>> answers_;
  std::vector<MessageBoxRequest> requests_;
};

}  // namespace zandrel::platform::fake
