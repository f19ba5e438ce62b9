// The GTK message box on a private X display: asked from a task thread while the UI loop runs, it
// appears above everything with its caption and text, and the key the user presses is the answer.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>

#include "platform/main_loop.hpp"
#include "platform/message_box.hpp"
#include "support/test_support.hpp"
#include "process_io.hpp"
#include "x_harness.hpp"

namespace zandrel::platform {
namespace {

using system_test::capture;

TEST(MessageBoxSystem, TaskThreadBoxRunsOnTheUiLoopAndReturnsTheAnswer) {
  system_test::XDisplay display;
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto loop = create_main_loop_executor();
  auto box = create_gtk_message_box(*loop);

  const std::string caption = "Zandrel \u2014 couldn't start";
  std::promise<Result<MessageBoxAnswer>> answered;
  auto answer = answered.get_future();
  std::thread task([&] {
    answered.set_value(box->show({caption, "100% broken: %s %n", MessageBoxIcon::Error, MessageBoxButtons::Ok}));
    g_main_context_wakeup(nullptr);  // the UI loop below may be waiting for its next event
  });

  // The test's own thread drives the user: find the box, press Enter on it.
  std::thread user([&] {
    std::string id;
    testing::wait_until([&] {
      id = capture("xdotool search --onlyvisible --name '^Zandrel .* start$' 2>/dev/null");
      return !id.empty();
    });
    if (!id.empty()) {
      id = id.substr(0, id.find('\n'));
      std::string state = capture("xprop -id " + id + " _NET_WM_STATE");
      EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
      std::string name = capture("xprop -id " + id + " _NET_WM_NAME");
      EXPECT_NE(name.find(caption), std::string::npos) << name;
      (void)!std::system(("xdotool windowactivate --sync " + id + " key --clearmodifiers Return").c_str());
    }
  });

  // The UI loop runs until the answer is in.
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  task.join();
  user.join();
  auto got = answer.get();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, MessageBoxAnswer::Ok);
}

}  // namespace
}  // namespace zandrel::platform
