#pragma once
// The "save file" dialog on GTK. `show` may be called from any thread but the event loop's: it hands
// the dialog to the loop and waits for the user's answer. Called on the loop's own thread, it runs the
// dialog there (nested loop), so it never waits for itself.

#include <functional>

#include "base/result.hpp"
#include "platform/save_dialog.hpp"

namespace zandrel::main {

class GtkSaveDialog final : public platform::SaveDialog {
 public:
  // `post` runs a job on the event loop's thread (an error when the loop has ended); `loop_open` tells
  // whether the loop still runs, so a caller never waits for a dialog a finished loop will not show.
  GtkSaveDialog(std::function<Status(std::function<void()>)> post, std::function<bool()> loop_open)
      : post_(std::move(post)), loop_open_(std::move(loop_open)) {}
  Result<std::optional<platform::SaveDialogChoice>> show(const platform::SaveDialogRequest& request) override;

 private:
  std::function<Status(std::function<void()>)> post_;
  std::function<bool()> loop_open_;
};

}  // namespace zandrel::main
