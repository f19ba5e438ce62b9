#pragma once
// The native "save file" dialog. The calling thread blocks until the user closes the dialog; the
// implementation hops to the UI thread itself. A cancelled dialog is a value, not an error.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"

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

}  // namespace zandrel::platform
