// Message boxes as GTK message dialogs, always run on the UI thread (see message_box.hpp).

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/c_callback.hpp"
#include "platform/message_box.hpp"

namespace zandrel::platform {
namespace {

Result<MessageBoxAnswer> run_dialog(const MessageBoxRequest& request) {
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
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageBoxAnswer::Ok;
    case GTK_RESPONSE_YES:
      return MessageBoxAnswer::Yes;
    case GTK_RESPONSE_NO:
      return MessageBoxAnswer::No;
    default:
      return MessageBoxAnswer::Closed;
  }
}

struct PostedBox {
  MessageBoxRequest request;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Result<MessageBoxAnswer> answer = MessageBoxAnswer::Closed;
};

gboolean run_posted_box(gpointer data) noexcept {
  auto* box = static_cast<std::shared_ptr<PostedBox>*>(data);
  auto& posted = **box;
  Result<MessageBoxAnswer> answer = fail("The message box failed");
  guard_c_callback("message box", [&] { answer = run_dialog(posted.request); });
  {
    std::lock_guard lock(posted.mutex);
    posted.answer = std::move(answer);
    posted.done = true;
  }
  posted.cv.notify_all();
  return G_SOURCE_REMOVE;
}

void free_posted_box(gpointer data) noexcept { delete static_cast<std::shared_ptr<PostedBox>*>(data); }

class GtkMessageBox final : public MessageBox {
 public:
  Result<MessageBoxAnswer> show(const MessageBoxRequest& request) override {
    if (std::this_thread::get_id() == ui_thread_) return run_dialog(request);
    auto posted = std::make_shared<PostedBox>();
    posted->request = request;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_box, new std::shared_ptr<PostedBox>(posted), free_posted_box);
    std::unique_lock lock(posted->mutex);
    posted->cv.wait(lock, [&] { return posted->done; });
    return std::move(posted->answer);
  }

 private:
  std::thread::id ui_thread_ = std::this_thread::get_id();
};

}  // namespace

std::unique_ptr<MessageBox> create_gtk_message_box() { return std::make_unique<GtkMessageBox>(); }

}  // namespace zandrel::platform
