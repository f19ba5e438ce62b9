// Message boxes as GTK message dialogs, always run on the UI thread (see message_box.hpp).

#include <gtk/gtk.h>

#include <memory>

#include "base/c_callback.hpp"
#include "platform/message_box.hpp"

namespace zandrel::platform {
namespace {

// Blocks its thread until the user answers, so show sends every call to the loop's thread. An icon
// other than Warning or Info falls back to the error look.
Result<MessageBoxAnswer> run_dialog(const MessageBoxRequest& request) {
  // Building a widget without a display would bring GTK down, so this case becomes an error the
  // caller can handle.
  if (gdk_display_get_default() == nullptr) return fail("No display to show a message box on", ErrorKind::Unavailable);
  GtkMessageType type = GTK_MESSAGE_ERROR;
  if (request.icon == MessageBoxIcon::Warning) type = GTK_MESSAGE_WARNING;
  if (request.icon == MessageBoxIcon::Info) type = GTK_MESSAGE_INFO;
  GtkButtonsType buttons = request.buttons == MessageBoxButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
  // The text goes in as an argument of "%s", never as the format itself.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(dialog));
  // Runs a nested main loop and leaves the dialog alive, hence the destroy right after it.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageBoxAnswer::Ok;
    case GTK_RESPONSE_YES:
      return MessageBoxAnswer::Yes;
    case GTK_RESPONSE_NO:
      return MessageBoxAnswer::No;
    // Closing the window without pressing a button lands here, so a yes/no caller can tell it from
    // No.
    default:
      return MessageBoxAnswer::Closed;
  }
}

class GtkMessageBox final : public MessageBox {
 public:
  explicit GtkMessageBox(MainLoopExecutor& loop) : loop_(loop) {}

  Result<MessageBoxAnswer> show(const MessageBoxRequest& request) override {
    if (loop_.on_loop_thread()) return run_dialog(request);
    // Two results are nested: the outer one is empty when the loop ended before the dialog ran,
    // the inner one is the dialog's own.
    auto answer = run_and_wait(loop_, [request]() -> Result<MessageBoxAnswer> {
      // Preset to a failure, which stays the answer if run_dialog does not get to assign one.
      Result<MessageBoxAnswer> shown = fail("The message box failed");
      guard_c_callback("message box", [&] { shown = run_dialog(request); });
      return shown;
    });
    if (!answer) return fail("The message box could not be shown: the event loop has ended");
    return std::move(*answer);
  }

 private:
  MainLoopExecutor& loop_;
};

}  // namespace

std::unique_ptr<MessageBox> create_gtk_message_box(MainLoopExecutor& loop) { return std::make_unique<GtkMessageBox>(loop); }

}  // namespace zandrel::platform
