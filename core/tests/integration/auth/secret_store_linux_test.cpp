// The Secret Service store against real services; run through with_keyring.sh, which starts them.
#include <gtest/gtest.h>

#include <cstdlib>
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
