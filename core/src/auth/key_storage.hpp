#pragma once
// The 32-byte key of the credentials file. Its home is the system's secret store (service
// "com.orvakin.zandrel", user "auth-storage-key"), where it is kept as its 43-character URL-safe base64
// text without padding.
//
// An older way of keeping it, the key file `auth_storage.key` beside the credentials file, is still
// read: a key found there moves into the secret store and the file is removed. When the secret store
// cannot be used the file is the fallback, but only in a form protected for the current OS user
// (`KeyFileProtection`). A platform without such protection (Linux) never writes the key file.
//
// A key that can be kept neither in the secret store nor in a protected key file serves this run
// only (`KeyHome::ThisRunOnly`): nothing of it is written anywhere, sign-in still works, and the
// result carries a notice in plain words for the user (what is wrong with the keyring, that the
// session will not survive a restart, and what to do). The notice names no key or secret.
//
// A key file that is damaged (not a key text, not UTF-8, the wrong length) is moved aside unchanged
// to `auth_storage.key.corrupt`, logged, and treated as absent: a new key is made, the credentials
// written under the lost one can no longer be read and are moved aside in turn, and the user signs in
// again. A key file that merely cannot be read (permissions, I/O) stays and is an error.
//
// A password that is in the store but is not a valid key text is never overwritten, and a keyring
// that is locked is never taken for an empty one: both lead to the file fallback, not to a new key
// stored over the old.
//
// Blocking; call it off the event-loop thread. Log target "zandrel_desktop_lib::auth::key_storage".
// No log line or error text carries the key or its text.

#include <functional>
#include <string>
#include <string_view>

#include "auth/storage.hpp"
#include "base/result.hpp"
#include "platform/secret_store.hpp"

namespace zandrel::auth::key_storage {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::auth::key_storage";
inline constexpr std::string_view kService = "com.orvakin.zandrel";
inline constexpr std::string_view kUser = "auth-storage-key";
inline constexpr std::string_view kLegacyKeyFileName = "auth_storage.key";
// Where a damaged key file is moved.
inline constexpr std::string_view kDamagedKeyFileName = "auth_storage.key.corrupt";
// What a keyring manager shows for the entry.
inline constexpr std::string_view kEntryLabel = "Zandrel credentials key";

using Key = storage::Key;

// Where the key is kept from now on.
enum class KeyHome {
  SecretStore,  // the system's secret store
  KeyFile,      // the protected key file
  ThisRunOnly,  // nowhere: it is lost when the application exits
};

struct LoadedKey {
  Key key{};
  KeyHome home = KeyHome::SecretStore;
  // With ThisRunOnly: what the user is told, once. Empty otherwise.
  std::string notice;
};

// Protection of the key file for the current OS user. Both functions empty: not available here.
struct KeyFileProtection {
  // Key text -> protected bytes.
  std::function<Result<std::string>(std::string_view)> protect;
  // Protected bytes -> key text; fails for bytes that were not protected (an older, plain file).
  std::function<Result<std::string>(std::string_view)> unprotect;

  [[nodiscard]] bool available() const { return protect && unprotect; }
};

// This platform's protection: none on Linux.
KeyFileProtection platform_key_file_protection();

// The key: from the secret store, migrated from the key file, or made anew (see above). Errors:
// "Failed to get app data dir: {}", "Failed to create app data dir: {}", and "Failed to read key file:
// {}" for a key file that exists but cannot be read.
Result<LoadedKey> load_or_create_key(platform::SecretStore& store, const storage::AppDataResolver& resolve_app_data,
                                     const KeyFileProtection& protection = platform_key_file_protection());

// What the user is told when the key serves this run only because the secret store failed with
// `store_error` (any error of platform::SecretStore but NotFound).
std::string this_run_only_notice(const Error& store_error);

// The key text: 43 characters of URL-safe base64 without padding.
std::string encode_key(const Key& key);
// Strict decoding of an already trimmed key text ("Failed to decode key: {}", "Invalid key length").
Result<Key> decode_key(std::string_view text);

}  // namespace zandrel::auth::key_storage
