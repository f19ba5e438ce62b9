/*
 * Shows a native save dialog and returns the chosen place. A caller on another thread posts the
 * dialog to the loop and sleeps on a condition variable until the answer is stored or the loop is
 * found closed.
 */
#include "main/gtk_save_dialog.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace zandrel::main {

namespace {

using Answer = Result<std::optional<platform::SaveDialogChoice>>;

Answer run_dialog(const platform::SaveDialogRequest& request) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_name(files, request.default_file_name.c_str());
  if (!request.extension.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
    gtk_file_chooser_add_filter(files, filter);  // the chooser takes the filter
  }
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  // Cancelling or closing the dialog is a success with no choice in it, distinct from an error.
  Answer answer = std::optional<platform::SaveDialogChoice>();
  if (response == GTK_RESPONSE_ACCEPT) {
    // A place without a local path gives null here; its URI is returned instead. Both strings are
    // the caller's to free.
    if (gchar* path = gtk_file_chooser_get_filename(files)) {
      answer = std::optional(platform::SaveDialogChoice{std::filesystem::path(path)});
      g_free(path);
    } else if (gchar* uri = gtk_file_chooser_get_uri(files)) {
      answer = std::optional(platform::SaveDialogChoice{std::string(uri)});
      g_free(uri);
    }
  }
  g_object_unref(chooser);
  return answer;
}

}  // namespace

Result<std::optional<platform::SaveDialogChoice>> GtkSaveDialog::show(const platform::SaveDialogRequest& request) {
  // The thread running the loop owns the default context; posting from it and waiting would block
  // the very loop that must show the dialog.
  if (g_main_context_is_owner(g_main_context_default())) return run_dialog(request);
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  // Shared with the job, which also copies the request, because the caller may give up and return
  // while the job is still queued or running.
  auto waiter = std::make_shared<Waiter>();
  auto posted = post_([waiter, request] {
    Answer answer = run_dialog(request);
    std::lock_guard lock(waiter->mutex);
    waiter->answer = std::move(answer);
    waiter->done.notify_all();
  });
  if (!posted) return fail("The save dialog could not be shown: " + posted.error().text());
  std::unique_lock lock(waiter->mutex);
  // Wakes every 200 ms to check the loop: a closed loop destroys queued jobs unrun, and nobody
  // would signal then.
  while (!waiter->done.wait_for(lock, std::chrono::milliseconds(200), [&] { return waiter->answer.has_value(); })) {
    if (!loop_open_()) return fail(std::string("The save dialog could not be shown: the application is quitting"));
  }
  return std::move(*waiter->answer);
}

}  // namespace zandrel::main
