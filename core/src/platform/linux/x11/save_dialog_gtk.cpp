// The "save file" dialog as GTK's native file chooser, always run on the UI thread (see save_dialog.hpp).

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/save_dialog.hpp"

namespace zandrel::platform {
namespace {

using Answer = Result<std::optional<SaveDialogChoice>>;

// Three outcomes: an error, an empty optional when the user gave no file, or the choice. This
// function itself yields the last two; the errors come from show.
Answer run_dialog(const SaveDialogRequest& request) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_name(files, request.default_file_name.c_str());
  // With the extension "txt" the pattern is "*.txt". The filter narrows what the chooser lists and
  // adds nothing to the name the user types.
  if (!request.extension.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
    gtk_file_chooser_add_filter(files, filter);  // the chooser takes the filter
  }
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  Answer answer = std::optional<SaveDialogChoice>();
  if (response == GTK_RESPONSE_ACCEPT) {
    // The filename is null for a place without a local path, such as some network shares; the URI
    // then names the file. Both strings belong to the caller, hence g_free.
    if (gchar* path = gtk_file_chooser_get_filename(files)) {
      answer = std::optional(SaveDialogChoice{std::filesystem::path(path)});
      g_free(path);
    } else if (gchar* uri = gtk_file_chooser_get_uri(files)) {
      answer = std::optional(SaveDialogChoice{std::string(uri)});
      g_free(uri);
    }
  }
  // The native chooser is a GObject and not a widget, so it is released by unref, and only after
  // the answer was read through `files`, which is the same object.
  g_object_unref(chooser);
  return answer;
}

class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(MainLoopExecutor& loop) : loop_(loop) {}

  Answer show(const SaveDialogRequest& request) override {
    // On the loop's own thread the dialog runs in place (a nested loop): it never waits for itself.
    if (loop_.on_loop_thread()) return run_dialog(request);
    // Refuses early when the loop is already closed; it may still end while the call waits, which
    // the empty result below reports.
    if (!loop_.open()) return fail(std::string("The save dialog could not be shown: the event loop has ended"));
    auto answer = run_and_wait(loop_, [request] { return run_dialog(request); });
    if (!answer) return fail(std::string("The save dialog could not be shown: the application is quitting"));
    return std::move(*answer);
  }

 private:
  MainLoopExecutor& loop_;
};

}  // namespace

std::unique_ptr<SaveDialog> create_gtk_save_dialog(MainLoopExecutor& loop) { return std::make_unique<GtkSaveDialog>(loop); }

}  // namespace zandrel::platform
