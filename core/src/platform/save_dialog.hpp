#pragma once
// The native "save file" dialog. The calling thread blocks until the user closes the dialog; the
// implementation hops to the UI thread itself (called there, it runs in place, a nested loop). A
// cancelled dialog is a value, not an error; a dialog the UI loop will no longer show (it has ended,
// or ends while the dialog waits for it) is an error, never a wait without end.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "platform/main_loop.hpp"

namespace zandrel::platform {

struct SaveDialogRequest {
  std::string title;
  std::string default_file_name;  // "zandrel-history-2025-03-14.csv"
  std::string filter_name;        // "CSV"
  std::string extension;          // "csv", without the dot
};

// What the user chose: a local path, or a URL when the dialog picked a location it can only name so
// (a remote folder).
struct SaveDialogChoice {
  std::variant<std::filesystem::path, std::string> location;
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Absent when the user cancelled; an error when the dialog could not be shown.
  virtual Result<std::optional<SaveDialogChoice>> show(const SaveDialogRequest& request) = 0;
};

// The GTK implementation (linux/x11/save_dialog_gtk.cpp, desktop builds only): the dialog runs on
// `loop`'s thread. `loop` outlives the dialog.
std::unique_ptr<SaveDialog> create_gtk_save_dialog(MainLoopExecutor& loop);

}  // namespace zandrel::platform
