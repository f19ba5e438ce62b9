/*
 * Each scripting call queues one complete outcome, and each show records its request and takes the
 * oldest one. A path and a URL travel in the same choice type.
 */
#include "platform/fake/save_dialog_fake.hpp"

namespace zandrel::platform::fake {

void FakeSaveDialog::choose_path(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::optional<SaveDialogChoice>(SaveDialogChoice{std::move(path)}));
}

void FakeSaveDialog::choose_url(std::string url) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(std::optional<SaveDialogChoice>(SaveDialogChoice{std::move(url)}));
}

void FakeSaveDialog::cancel() {
  std::lock_guard lock(mutex_);
  // A cancel is a successful result holding no choice, which keeps it distinct from the error that
  // fail_with queues.
  answers_.emplace_back(std::optional<SaveDialogChoice>{});
}

void FakeSaveDialog::fail_with(std::string message) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(fail(std::move(message), ErrorKind::Unavailable));
}

Result<std::optional<SaveDialogChoice>> FakeSaveDialog::show(const SaveDialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  // An empty queue acts as a cancel, so a test that scripts nothing still gets an answer.
  if (answers_.empty()) return std::optional<SaveDialogChoice>{};
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::vector<SaveDialogRequest> FakeSaveDialog::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zandrel::platform::fake
