#pragma once
// A scripted save dialog for tests: answers with the queued choices in order (cancel once they run out)
// and records every request.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/save_dialog.hpp"

namespace zandrel::platform::fake {

class FakeSaveDialog final : public SaveDialog {
 public:
  void choose_path(std::filesystem::path path);
  void choose_url(std::string url);
  void cancel();
  void fail_with(std::string message);

  Result<std::optional<SaveDialogChoice>> show(const SaveDialogRequest& request) override;

  [[nodiscard]] std::vector<SaveDialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Result<std::optional<SaveDialogChoice>>> answers_;
  std::vector<SaveDialogRequest> requests_;
};

}  // namespace zandrel::platform::fake
