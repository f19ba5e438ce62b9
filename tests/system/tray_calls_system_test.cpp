// The tray's D-Bus objects as a bus client meets them, in this process on a private session bus and
// Xvfb display: a request larger than the menu is refused, and the objects answer while the windows'
// main loop is busy, handing it each kind of click once however many arrive.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.hpp"
#include "session_bus.hpp"
#include "shell/gtk/tray.hpp"
#include "x_harness.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

struct Actions final : shell::TrayActions {
  Status show_dashboard() override {
    dashboards.fetch_add(1);
    return ok();
  }
  void quit() override {}
  std::atomic<int> dashboards{0};
};

// A bus client of its own: its calls never wait for this process's main loop.
class Client {
 public:
  Client() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Client() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The call's error text, or empty when it was answered with a value (dropped).
  std::string call(const std::string& dest, const char* path, const char* interface, const char* method,
                   GVariant* args) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, dest.c_str(), path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    std::string text = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return text;
  }
  std::string menu(const std::string& dest, const char* method, GVariant* args) const {
    return call(dest, "/MenuBar", "com.canonical.dbusmenu", method, args);
  }
  std::string item(const std::string& dest, const char* method) const {
    return call(dest, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 1, 1));
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

GVariant* ids(int n) {
  std::vector<gint32> v(static_cast<std::size_t>(n), 1);
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, v.data(), v.size(), sizeof(gint32));
}

const char* const kNoNames[] = {nullptr};

class TrayCalls : public ::testing::Test {
 protected:
  // One display and one bus for every test of the process: GDBus keeps its session connection.
  static void SetUpTestSuite() {
    setenv("NO_AT_BRIDGE", "1", 1);
    display_ = new XDisplay();
    bus_ = new SessionBus(SessionBus::Activation::Off);
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete display_;
  }

  void SetUp() override {
    ASSERT_TRUE(display_->ok());
    ASSERT_TRUE(bus_->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    loop_ = platform::create_main_loop_executor();
    tray_ = std::make_unique<shell::Tray>(actions_, *loop_);
    ASSERT_TRUE(tray_->setup());
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    dest_ = g_dbus_connection_get_unique_name(session);
    g_object_unref(session);
  }
  void TearDown() override {
    tray_.reset();
    loop_->close();
  }

  // Runs the main loop until a job posted now has run: everything posted before it has run too.
  void drain_main_loop() {
    bool done = false;
    loop_->post([&done] { done = true; });
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }

  static XDisplay* display_;
  static SessionBus* bus_;
  Actions actions_;
  std::shared_ptr<platform::MainLoopExecutor> loop_;
  std::unique_ptr<shell::Tray> tray_;
  std::string dest_;
};

XDisplay* TrayCalls::display_ = nullptr;
SessionBus* TrayCalls::bus_ = nullptr;

TEST_F(TrayCalls, RequestsLargerThanTheMenuAreRefused) {
  // The calls run on a thread of their own while this one runs the main loop, so the test holds
  // whichever thread answers.
  std::vector<std::pair<std::string, std::string>> answers;  // what was asked, its error text
  std::atomic<bool> finished{false};
  std::thread client_thread([&] {
    Client client;
    const auto ask = [&](std::string what, GVariant* args, const char* method) {
      answers.emplace_back(std::move(what), client.menu(dest_, method, args));
    };
    // The menu has three items: the root and its two entries, one level below it.
    ask("layout -1", g_variant_new("(ii^as)", 0, -1, kNoNames), "GetLayout");
    ask("layout 0", g_variant_new("(ii^as)", 0, 0, kNoNames), "GetLayout");
    ask("layout 1", g_variant_new("(ii^as)", 0, 1, kNoNames), "GetLayout");
    ask("layout 2", g_variant_new("(ii^as)", 0, 2, kNoNames), "GetLayout");
    ask("layout -2", g_variant_new("(ii^as)", 0, -2, kNoNames), "GetLayout");
    ask("3 ids", g_variant_new("(@ai^as)", ids(3), kNoNames), "GetGroupProperties");
    ask("4 ids", g_variant_new("(@ai^as)", ids(4), kNoNames), "GetGroupProperties");
    ask("1000000 ids", g_variant_new("(@ai^as)", ids(1'000'000), kNoNames), "GetGroupProperties");
    ask("show 3", g_variant_new("(@ai)", ids(3)), "AboutToShowGroup");
    ask("show 4", g_variant_new("(@ai)", ids(4)), "AboutToShowGroup");
    finished.store(true);
    g_main_context_wakeup(nullptr);
  });
  while (!finished.load()) g_main_context_iteration(nullptr, TRUE);
  client_thread.join();

  const std::vector<std::pair<std::string, bool>> expected{
      {"layout -1", true}, {"layout 0", true}, {"layout 1", true}, {"layout 2", false}, {"layout -2", false},
      {"3 ids", true},     {"4 ids", false},   {"1000000 ids", false}, {"show 3", true}, {"show 4", false},
  };
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answers[i].first, expected[i].first);
    if (expected[i].second)
      EXPECT_EQ(answers[i].second, "") << answers[i].first;
    else
      EXPECT_NE(answers[i].second.find("InvalidArgs"), std::string::npos)
          << answers[i].first << ": " << answers[i].second;
  }
}

TEST_F(TrayCalls, TheBusIsAnsweredWhileTheMainLoopIsBusyAndEachClickReachesItOnce) {
  // This thread is the main loop's, and it does not run the loop until every call has been answered.
  std::vector<std::string> errors;
  std::thread client_thread([&] {
    Client client;
    // The first call left unanswered ends the client: each would wait out its time.
    const auto note = [&](const std::string& what, const std::string& error) {
      if (!error.empty()) errors.push_back(what + ": " + error);
      return error.empty();
    };
    bool answered = note("GetLayout", client.menu(dest_, "GetLayout", g_variant_new("(ii^as)", 0, -1, kNoNames))) &&
                    note("GetGroupProperties",
                         client.menu(dest_, "GetGroupProperties", g_variant_new("(@ai^as)", ids(2), kNoNames))) &&
                    note("GetProperty", client.menu(dest_, "GetProperty", g_variant_new("(is)", 1, "label"))) &&
                    note("Id", client.call(dest_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id")));
    for (int i = 0; answered && i < 50; ++i) {
      answered = note("Activate", client.item(dest_, "Activate")) &&
                 note("ContextMenu", client.item(dest_, "ContextMenu")) &&
                 note("Event", client.menu(dest_, "Event",
                                           g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u)));
    }
    // Answered once everything before it has been handled.
    if (answered) note("GetLayout", client.menu(dest_, "GetLayout", g_variant_new("(ii^as)", 0, -1, kNoNames)));
  });
  client_thread.join();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(actions_.dashboards.load(), 0) << "nothing runs before the main loop does";

  // 50 left clicks and 50 clicks on "Open Dashboard" waited for the loop: each kind runs once.
  drain_main_loop();
  EXPECT_EQ(actions_.dashboards.load(), 2);

  // Once it has run, the next click reaches it again.
  Client client;
  EXPECT_EQ(client.item(dest_, "Activate"), "");
  EXPECT_EQ(client.menu(dest_, "GetLayout", g_variant_new("(ii^as)", 0, -1, kNoNames)), "");
  drain_main_loop();
  EXPECT_EQ(actions_.dashboards.load(), 3);
}

}  // namespace
}  // namespace zandrel::system_test
