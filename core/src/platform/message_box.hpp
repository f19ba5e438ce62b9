#pragma once
// A modal message box with no owner window, kept above other windows: the last word to the user when
// the application cannot go on (the web view failed even after a relaunch), or a yes/no question.
//
// `show` blocks the calling thread until the user answers. The box itself always runs on the UI
// thread: called there, it runs in place (a nested loop); called from another thread, it is posted to
// the UI thread's loop, which must be running. Without a display it fails with kind Unavailable, and
// the caller falls back to standard error.

#include <memory>
#include <string>

#include "base/result.hpp"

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

// The GTK implementation (linux/x11/message_box_gtk.cpp, desktop builds only). Create it on the UI
// thread after GTK is initialised: that thread is the one boxes run on.
std::unique_ptr<MessageBox> create_gtk_message_box();

}  // namespace zandrel::platform
