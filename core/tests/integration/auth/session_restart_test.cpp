// A session written in one process is read back by the next, with its key in a real keyring.
// Run through with_keyring.sh: `Write` and `ReadAfterRestart` are separate processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "auth/key_storage.hpp"
#include "auth/storage.hpp"
#include "platform/secret_store.hpp"

namespace zandrel::auth {
namespace {

namespace fs = std::filesystem;

storage::StoredCredentials session() {
  storage::StoredCredentials c;
  c.access_token = "access-token";
  c.encrypted_refresh_token = "refresh-token";
  c.device_fingerprint = std::string(64, 'f');
  c.token_expiry_ms = 1893456000000;
  c.user = {"user-42", "someone@example.com", true, {"member"}};
  return c;
}

storage::AppDataResolver state_folder() {
  return []() -> Result<fs::path> { return fs::path(std::getenv("ZN_TEST_STATE_DIR")) / "com.orvakin.zandrel"; };
}

// What the sign-in service does at start: the key, then a keyed store.
std::unique_ptr<storage::CredentialFileStore> open_store() {
  auto secrets = platform::create_system_secret_store();
  auto key = key_storage::load_or_create_key(*secrets, state_folder());
  EXPECT_TRUE(key) << key.error().text();
  if (!key) return nullptr;
  auto store = storage::CredentialFileStore::create(state_folder());
  EXPECT_TRUE(store) << store.error().text();
  if (!store) return nullptr;
  // The keyring is open: the key lives there, not for this run only.
  EXPECT_EQ(key->home, key_storage::KeyHome::SecretStore);
  EXPECT_TRUE((*store)->set_key(key->key));
  return std::move(*store);
}

#define REQUIRE_PREPARED()                                                                   \
  if (!std::getenv("ZN_TEST_KEYRING") || !std::getenv("ZN_TEST_STATE_DIR")) GTEST_SKIP() \
      << "run through with_keyring.sh"

TEST(SessionRestart, Write) {
  REQUIRE_PREPARED();
  auto store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->save(session()));
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("ZN_TEST_STATE_DIR")) / "com.orvakin.zandrel" / "auth_storage.key"));
}

TEST(SessionRestart, ReadAfterRestart) {
  REQUIRE_PREPARED();
  auto store = open_store();
  ASSERT_TRUE(store);
  auto loaded = store->load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, session());
}

}  // namespace
}  // namespace zandrel::auth
