// The Secret Service store against real services; run through with_keyring.sh, which starts them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/secret_store.hpp"

namespace zandrel::platform {
namespace {

using namespace std::chrono_literals;

const SecretEntry kKept{"com.orvakin.zandrel.test", "kept-entry"};
const SecretEntry kNever{"com.orvakin.zandrel.test", "never-stored"};

bool prepared() { return std::getenv("ZN_TEST_KEYRING") != nullptr; }

#define REQUIRE_PREPARED() \
  if (!prepared()) GTEST_SKIP() << "run through with_keyring.sh"

TEST(Keyring, StoresReplacesReadsAndRemoves) {
  REQUIRE_PREPARED();
  auto store = create_system_secret_store();
  const SecretEntry entry{"com.orvakin.zandrel.test", "round-trip"};

  auto absent = store->get_password(entry);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().is(ErrorKind::NotFound)) << absent.error().text();

  ASSERT_TRUE(store->set_password(entry, "first", "Zandrel test"));
  ASSERT_TRUE(store->set_password(entry, "second \xC3\xA9", "Zandrel test"));
  auto read = store->get_password(entry);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "second \xC3\xA9");

  // Entries are told apart by service and user.
  auto other = store->get_password({"com.orvakin.zandrel.test.other", "round-trip"});
  EXPECT_FALSE(other);

  ASSERT_TRUE(store->delete_password(entry));
  EXPECT_TRUE(store->get_password(entry).error().is(ErrorKind::NotFound));
  EXPECT_TRUE(store->delete_password(entry));  // removing nothing is fine

  // Left behind for the locked-keyring phase.
  ASSERT_TRUE(store->set_password(kKept, "kept", "Zandrel test"));
}

TEST(StalledService, GivesUpAtTheDeadlineInsteadOfHanging) {
  REQUIRE_PREPARED();
  auto store = create_system_secret_store({.soft_deadline = 300ms, .hard_deadline = 1000ms});
  auto read = store->get_password(kNever);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::Timeout)) << read.error().text();
  EXPECT_FALSE(store->set_password(kNever, "x", "Zandrel test"));
}

// The quit does not wait for a store that never answers: a call waiting for it ends at once as
// cancelled, long before its deadlines, and every later call fails at once.
TEST(StalledService, AbandonEndsTheWaitAtOnce) {
  REQUIRE_PREPARED();
  using Clock = std::chrono::steady_clock;
  auto store = create_system_secret_store({.soft_deadline = 20s, .hard_deadline = 30s});
  auto waiting = std::async(std::launch::async, [&] { return store->get_password(kNever); });
  // Most likely waiting by now; a call that starts after the abandon ends the same way.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  const auto abandoned_at = Clock::now();
  store->abandon();
  auto read = waiting.get();
  EXPECT_LT(Clock::now() - abandoned_at, 1s);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::Cancelled)) << read.error().text();
  const auto later_at = Clock::now();
  auto write = store->set_password(kNever, "x", "Zandrel test");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().is(ErrorKind::Cancelled)) << write.error().text();
  EXPECT_LT(Clock::now() - later_at, 1s);
}

TEST(NoBus, ReportsUnavailable) {
  REQUIRE_PREPARED();
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  auto store = create_system_secret_store();
  auto read = store->get_password(kNever);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::Unavailable)) << read.error().text();
  EXPECT_NE(read.error().text().find("Secret Service unavailable"), std::string::npos) << read.error().text();
  auto write = store->set_password(kNever, "x", "Zandrel test");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().is(ErrorKind::Unavailable));
}

TEST(LockedKeyring, IsNeverMistakenForAMissingEntry) {
  REQUIRE_PREPARED();
  auto store = create_system_secret_store();
  for (const auto& entry : {kKept, kNever}) {
    auto read = store->get_password(entry);
    ASSERT_FALSE(read) << entry.user;
    EXPECT_TRUE(read.error().is(ErrorKind::Unavailable)) << entry.user << ": " << read.error().text();
  }
  EXPECT_FALSE(store->set_password(kNever, "x", "Zandrel test"));
}

}  // namespace
}  // namespace zandrel::platform
