#pragma once
// The 32-byte key of the credentials file. Its home is the system's secret store (service
// "com.orvakin.zandrel", user "auth-storage-key"), where it is kept as its 43-character URL-safe base64
// text without padding.
//
// An older way of keeping it, the key file `auth_storage.key` beside the credentials file, is still
// read: a key found there moves into the secret store and the file is removed. When the secret store
// cannot be used the file is the fallback, but only in a form protected for the current OS user
// (`KeyFileProtection`). A platform without such protection (Linux) never writes the key file: the
// fallback then fails with a clear error and the caller keeps its session for the current run only.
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
// What a keyring manager shows for the entry.
inline constexpr std::string_view kEntryLabel = "Zandrel credentials key";

using Key = storage::Key;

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
// "Failed to get app data dir: {}", "Failed to create app data dir: {}", and those of reading or
// writing the key file ("Failed to read key file: {}", "Failed to decode key: {}", "Invalid key
// length", "Failed to create key dir: {}", "Failed to write key file: {}").
Result<Key> load_or_create_key(platform::SecretStore& store, const storage::AppDataResolver& resolve_app_data,
                               const KeyFileProtection& protection = platform_key_file_protection());

// The key text: 43 characters of URL-safe base64 without padding.
std::string encode_key(const Key& key);
// Strict decoding of an already trimmed key text ("Failed to decode key: {}", "Invalid key length").
Result<Key> decode_key(std::string_view text);

}  // namespace zandrel::auth::key_storage
