#pragma once
// The signed-in session across restarts: `auth_credentials.enc` in the application's identifier folder,
// a small JSON envelope around the AES-256-GCM ciphertext of the session record.
//
// File (EncryptedStorage, two-space indented, no line break after the closing brace):
//   {
//     "iv": "<12-byte nonce, URL-safe base64 without padding: 16 characters>",
//     "data": "<ciphertext, exactly as long as the plaintext>",
//     "tag": "<16-byte GCM tag: 22 characters>"
//   }
// Plaintext (StoredCredentials, compact, snake_case, every member required and always written):
//   {"access_token":…,"encrypted_refresh_token":…,"device_fingerprint":…,"token_expiry_ms":…,
//    "user":{"id":…,"email":…,"email_verified":…,"roles":[…]}}
//
// Every write takes a fresh random 12-byte nonce; there is no associated data. The key comes from
// auth/key_storage.hpp. The file is written through storage::io::write_atomic (0600) inside a 0700
// folder.
//
// A file that cannot be used is moved aside so it is never read twice: a blank one to
// `auth_credentials.enc.empty` (reported as "no session"), any other unusable one (not UTF-8, not an
// envelope, bad base64, fails to decrypt, plaintext not UTF-8 or not a session) to
// `auth_credentials.enc.corrupt`. A file that merely cannot be read (permissions, I/O) stays put.
// A move aside never displaces a newer file that a save wrote after the damaged one was read.
// When a damaged file cannot be moved aside (the rename fails), the load fails with "Stored
// credentials are damaged and could not be moved aside: {}" (the system's text) and the file stays;
// a later write tries the move again and fails the same way rather than overwrite it. A blank file
// that cannot be moved is simply left for the next save.
//
// Threads: all operations may be called from any thread and block their caller; call them off the
// event-loop thread. File work runs on the blocking executor given to `create` (inline when none);
// that executor must run jobs on other threads than the caller's, or inline.
// Locks, in this order: the write lock (held across every write or removal of the file), the cipher
// lock (held for one encryption or decryption), then the process-wide atomic-write lock.
//
// Log target "zandrel_desktop_lib::auth::storage". Nothing here logs a key, a token or file contents.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.hpp"
#include "base/locks.hpp"
#include "base/result.hpp"

namespace zandrel::auth::storage {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::auth::storage";
inline constexpr std::string_view kCredentialsFileName = "auth_credentials.enc";

using Key = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;

// The folder that holds the credentials (and the legacy key file).
using AppDataResolver = std::function<Result<std::filesystem::path>()>;
// platform::paths::identifier_data_dir: $XDG_CONFIG_HOME (or ~/.config) / com.orvakin.zandrel.
AppDataResolver default_app_data_resolver();

struct StoredUserData {
  std::string id;
  std::string email;
  bool email_verified = false;
  std::vector<std::string> roles;

  bool operator==(const StoredUserData&) const = default;
};

// The session. Copying copies everything (texts, the user and its roles).
struct StoredCredentials {
  std::string access_token;
  std::string encrypted_refresh_token;  // empty: no refresh credential held
  std::string device_fingerprint;
  std::int64_t token_expiry_ms = 0;  // Unix milliseconds
  StoredUserData user;

  // Reads the plaintext strictly; errors carry the reader's description ("missing field `user` …").
  static Result<StoredCredentials> from_json(std::string_view text);
  // Compact UTF-8 plaintext. Cannot fail.
  [[nodiscard]] std::string to_json() const;

  bool operator==(const StoredCredentials&) const = default;
};

struct EncryptedStorage {
  std::string iv;    // URL-safe base64 without padding
  std::string data;  // URL-safe base64 without padding
  std::string tag;   // URL-safe base64 without padding

  static Result<EncryptedStorage> from_json(std::string_view text);
  // The file's bytes, two-space indented, no trailing line break. Cannot fail.
  [[nodiscard]] std::string to_json() const;
};

// Output of one encryption.
struct Sealed {
  std::array<std::uint8_t, kNonceLength> nonce{};
  std::vector<std::uint8_t> ciphertext;  // as long as the plaintext
  std::array<std::uint8_t, kTagLength> tag{};
};

class CredentialFileStore {
 public:
  // Proof that the caller holds the write lock; `write_file` and `load(const WriteGuard&)` need one.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&&) noexcept = default;
    WriteGuard& operator=(WriteGuard&&) noexcept = default;

   private:
    friend class CredentialFileStore;
    WriteGuard(std::mutex& m, const CredentialFileStore* owner) : lock_(m), owner_(owner) {}
    std::unique_lock<std::mutex> lock_;
    const CredentialFileStore* owner_;
  };

  // Where the sealed session is kept.
  enum class Keeping {
    File,  // `auth_credentials.enc`
    // In memory only, for a key that is kept nowhere and so cannot outlive the run: the sealed session
    // never reaches a file, and a file an earlier run wrote is neither read, moved nor replaced (it may
    // be readable again once its key is back). Only `remove` (sign-out) deletes that file as well.
    ThisRun,
  };

  // Resolves the folder ("Failed to get app data dir: {}") and creates it private (0700; the system's
  // text alone on failure). No key yet: encryption fails with "Storage not initialized" until set_key.
  static Result<std::unique_ptr<CredentialFileStore>> create(const AppDataResolver& resolve_app_data,
                                                             Executor* blocking = nullptr,
                                                             Keeping keeping = Keeping::File);
  ~CredentialFileStore();
  CredentialFileStore(const CredentialFileStore&) = delete;
  CredentialFileStore& operator=(const CredentialFileStore&) = delete;

  // Installs the AES-256-GCM cipher for `key`, replacing an earlier one ("Failed to create cipher: {}",
  // "cipher mutex poisoned").
  Status set_key(const Key& key);

  Result<Sealed> encrypt(std::span<const std::uint8_t> plaintext);
  // The nonce must be 12 bytes ("Credential IV length invalid ({} bytes, expected 12) — file corrupt");
  // the last 16 bytes of ciphertext followed by tag are the tag ("Decryption failed: {}").
  Result<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> ciphertext,
                                            std::span<const std::uint8_t> tag);

  // Waits for the write lock. Do not call `load()`, `save`, `clear_refresh_token` or `remove` on this
  // thread while holding it; use `load(guard)` and `write_file(guard, …)` instead.
  WriteGuard lock_writes();

  // The stored session, nullopt when none is stored. Takes the write lock only briefly, to move an
  // unusable file aside.
  Result<std::optional<StoredCredentials>> load();
  // The same, for a caller that holds the write lock.
  Result<std::optional<StoredCredentials>> load(const WriteGuard& held);

  // Encrypts and writes the whole file; the caller holds the write lock.
  Status write_file(const WriteGuard& held, const StoredCredentials& credentials);
  // write_file under the write lock.
  Status save(const StoredCredentials& credentials);
  // Under the write lock: when a session is stored, empties its refresh credential and sets the expiry
  // to 0, keeping everything else; with no session, writes nothing.
  Status clear_refresh_token();
  // Under the write lock: removes the file; a missing file is no failure. (The session's `delete`.)
  Status remove();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] Keeping keeping() const { return keeping_; }

 private:
  class Cipher;
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  struct Content;

  CredentialFileStore(std::filesystem::path path, Executor* blocking, Keeping keeping);
  // The sealed session as it is kept now; none when nothing is kept.
  Result<std::optional<Content>> read_kept();
  Result<std::optional<StoredCredentials>> load_impl(const WriteGuard* held);
  // Moves the file that was read (`read`) to its name plus `suffix`, unless a newer file replaced it;
  // returns the rename's failure.
  Status quarantine(const WriteGuard* held, const FileId& read, std::string_view suffix);
  // Moves a damaged file aside as ".corrupt". When that fails the file stays, is remembered, and every
  // write tries the move again first and fails rather than replace it.
  Status set_aside_damaged(const WriteGuard* held, const FileId& read);
  // Logs the damage and sets the file aside.
  Status corrupt(const WriteGuard* held, const FileId& read, std::string_view what);

  std::filesystem::path path_;
  Executor* blocking_;
  PoisonableMutex<std::unique_ptr<Cipher>> cipher_;
  std::mutex write_lock_;
  std::optional<FileId> stuck_;  // a damaged file left in place; under the write lock
  Keeping keeping_;
  // Keeping::ThisRun: the sealed session and a number that tells one version from the next (it stands
  // in for the file's identity).
  std::mutex memory_mutex_;
  std::optional<std::string> memory_;
  std::uint64_t memory_version_ = 0;
};

}  // namespace zandrel::auth::storage
