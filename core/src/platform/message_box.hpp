#pragma once
// A modal message box with no owner window, kept above other windows: the last word to the user when
// the application cannot go on (the web view failed even after a relaunch), or a yes/no question.
//
// `show` blocks the calling thread until the user answers. The box itself always runs on the UI
// thread: called there, it runs in place (a nested loop); called from another thread, it is posted to
// the UI thread's loop and waited for there. It fails when that loop has ended before showing it, and
// without a display with kind Unavailable; either way the caller falls back to standard error.

#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/main_loop.hpp"

namespace zandrel::platform {

enum class MessageBoxIcon { Error, Warning, Info };
enum class MessageBoxButtons { Ok, YesNo };
enum class MessageBoxAnswer { Ok, Yes, No, Closed };

struct MessageBoxRequest {
  std::string caption;
  std::string text;
  MessageBoxIcon icon = MessageBoxIcon::Error;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
};

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual Result<MessageBoxAnswer> show(const MessageBoxRequest& request) = 0;
};

// The GTK implementation (linux/x11/message_box_gtk.cpp, desktop builds only): boxes run on `loop`'s
// thread. Create it after GTK is initialised; `loop` outlives it.
std::unique_ptr<MessageBox> create_gtk_message_box(MainLoopExecutor& loop);

}  // namespace zandrel::platform
