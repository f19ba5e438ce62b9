#include "auth/key_storage.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zandrel::auth::key_storage {
namespace {

namespace fs = std::filesystem;

// Holds a secret text and zeroes it when it goes.
struct SecretText {
  std::string text;
  SecretText() = default;
  explicit SecretText(std::string t) : text(std::move(t)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

platform::SecretEntry key_entry() { return {std::string(kService), std::string(kUser)}; }

// Keeps the store's error kind, so the notice can still tell a locked keyring from a missing one.
Status write_os_key(platform::SecretStore& store, const Key& key) {
  SecretText text(encode_key(key));
  auto st = store.set_password(key_entry(), text.text, kEntryLabel);
  if (!st) return fail(fmt::format("Failed to write OS credential store entry: {}", st.error().text()), st.error().kind);
  return ok();
}

Result<bool> key_file_exists(const fs::path& path) {
  auto there = platform::file_exists(path);
  // Not "absent": a key file that is there but cannot be looked at must not be replaced by a new key.
  if (!there) return fail(fmt::format("Failed to read key file: {}", os_error_text(there.error())));
  return *there;
}

struct LegacyKey {
  Key key{};
  bool was_protected = false;
};

// The key in a key file's bytes; fails when they hold none (the file is damaged).
Result<LegacyKey> parse_legacy_key_file(const std::string& raw, const KeyFileProtection& protection) {
  LegacyKey out;
  SecretText text;
  if (protection.available()) {
    if (auto unprotected = protection.unprotect(raw)) {
      text.text = std::move(*unprotected);
      out.was_protected = true;
    }
  }
  if (!out.was_protected) {
    // Files of older installations hold the key text itself.
    if (!utf8::is_valid(raw)) {
      return fail(std::string("Failed to read key file: stream did not contain valid UTF-8"));
    }
    text.text = raw;
  }
  ZN_TRY_ASSIGN(out.key, decode_key(strings::trim_white_space(text.text)));
  return out;
}

// The key file's key; none when there is no file, or when it was damaged and has been moved aside.
// A file that cannot be read stays, and is an error: it may be readable again later.
Result<std::optional<LegacyKey>> read_legacy_key_file(const fs::path& path, const KeyFileProtection& protection) {
  ZN_TRY_ASSIGN(bool exists, key_file_exists(path));
  if (!exists) return std::optional<LegacyKey>{};
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(fmt::format("Failed to read key file: {}", os_error_text(bytes.error())));
  SecretText raw(std::move(*bytes));
  auto parsed = parse_legacy_key_file(raw.text, protection);
  if (parsed) return std::optional<LegacyKey>(*parsed);

  // Damaged: failing here would fail every start until someone removed the file by hand.
  log::warn(kLogTarget, "Zandrel auth key file is damaged ({}); moving it aside", parsed.error().text());
  std::error_code ec;
  fs::rename(path, path.parent_path() / kDamagedKeyFileName, ec);
  if (ec) {
    log::warn(kLogTarget, "Failed to move the damaged Zandrel auth key file aside: {}", os_error(ec).text());
    return fail(std::move(parsed.error()));
  }
  return std::optional<LegacyKey>{};
}

Status write_legacy_key_file(const fs::path& path, const Key& key, const KeyFileProtection& protection) {
  auto made = platform::paths::ensure_private_dir(path.parent_path());
  if (!made) return fail(fmt::format("Failed to create key dir: {}", made.error().text()));
  if (!protection.available()) {
    return fail(std::string(
        "Failed to write key file: this system offers no protected storage for it, and the key is never "
        "written in the clear"));
  }
  SecretText text(encode_key(key));
  auto protected_bytes = protection.protect(text.text);
  if (!protected_bytes) return fail(fmt::format("Failed to write key file: {}", protected_bytes.error().text()));
  auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return fail(fmt::format("Failed to write key file: {}", os_error_text(fd.error())));
  if (auto w = platform::write_all(fd->get(), *protected_bytes); !w)
    return fail(fmt::format("Failed to write key file: {}", os_error_text(w.error())));
  if (auto c = fd->close(); !c) return fail(fmt::format("Failed to write key file: {}", os_error_text(c.error())));
  return ok();
}

void remove_legacy_key_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) {
    log::info(kLogTarget, "Removed legacy Zandrel auth key file after OS-store migration");
  } else if (errno != ENOENT) {
    log::warn(kLogTarget, "Failed to remove legacy Zandrel auth key file after OS-store migration: {}",
              os_error_text(errno));
  }
}

// Neither home can keep the key: it serves this run, and the user is told why.
LoadedKey this_run_only(const Key& key, const Error& store_error, std::string_view file_error) {
  log::warn(kLogTarget, "Zandrel auth key kept for this run only; the session will not survive a restart: {}",
            file_error);
  return LoadedKey{key, KeyHome::ThisRunOnly, this_run_only_notice(store_error)};
}

// A key read from the key file while the secret store cannot take it. The file may stay only when it
// is protected: protect it in place, or, where nothing can protect it, remove it and let the key serve
// this run only.
LoadedKey keep_legacy(const fs::path& path, const LegacyKey& legacy, const KeyFileProtection& protection,
                      const Error& store_error) {
  if (legacy.was_protected) return LoadedKey{legacy.key, KeyHome::KeyFile, {}};
  if (protection.available()) {
    if (auto st = write_legacy_key_file(path, legacy.key, protection); !st) {
      log::warn(kLogTarget, "Failed to protect the legacy Zandrel auth key file: {}", st.error().text());
    }
    return LoadedKey{legacy.key, KeyHome::KeyFile, {}};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log::warn(kLogTarget, "Failed to remove the unprotected Zandrel auth key file: {}", os_error_text(errno));
  } else {
    log::warn(kLogTarget, "Removed the unprotected Zandrel auth key file: this system cannot protect it");
  }
  return this_run_only(legacy.key, store_error, "the key file cannot be protected here");
}

// A new key while the secret store cannot take it: the protected key file, or this run only.
LoadedKey keep_new(const fs::path& path, const Key& key, const KeyFileProtection& protection,
                   const Error& store_error) {
  auto written = write_legacy_key_file(path, key, protection);
  if (written) return LoadedKey{key, KeyHome::KeyFile, {}};
  return this_run_only(key, store_error, written.error().text());
}

Result<Key> new_key() {
  Key key{};
  ZN_TRY(random::fill(key));
  return key;
}

// Step 8: the secret store cannot be used.
Result<LoadedKey> file_fallback(const fs::path& legacy_path, const KeyFileProtection& protection,
                                const Error& why) {
  log::warn(kLogTarget, "OS credential store unavailable for Zandrel auth key; falling back to legacy file storage: {}",
            why.text());
  ZN_TRY_ASSIGN(std::optional<LegacyKey> legacy, read_legacy_key_file(legacy_path, protection));
  if (legacy) return keep_legacy(legacy_path, *legacy, protection, why);
  ZN_TRY_ASSIGN(Key key, new_key());
  return keep_new(legacy_path, key, protection, why);
}

}  // namespace

KeyFileProtection platform_key_file_protection() { return {}; }

std::string encode_key(const Key& key) { return base64::encode_url(key); }

Result<Key> decode_key(std::string_view text) {
  auto bytes = base64::decode_url(text);
  if (!bytes) return fail(fmt::format("Failed to decode key: {}", bytes.error().text()));
  Key key{};
  bool right_length = bytes->size() == key.size();
  if (right_length) std::copy(bytes->begin(), bytes->end(), key.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (!right_length) return fail(std::string("Invalid key length"));
  return key;
}

std::string this_run_only_notice(const Error& store_error) {
  std::string_view what;
  std::string_view fix;
  switch (platform::trouble_of(store_error)) {
    case platform::SecretStoreTrouble::NoService:
      what = "No keyring is available: nothing provides the Secret Service on this desktop session.";
      fix = "start a keyring such as GNOME Keyring or KeePassXC (with its Secret Service enabled)";
      break;
    case platform::SecretStoreTrouble::Locked:
      what = "Your keyring is locked, so Zandrel cannot keep its sign-in key in it.";
      fix = "unlock your keyring (its default collection)";
      break;
    case platform::SecretStoreTrouble::NoAnswer:
      what = "Your keyring did not answer; it may be waiting to be unlocked.";
      fix = "make sure your keyring is running and unlocked";
      break;
    case platform::SecretStoreTrouble::Refused:
      what = "Your keyring could not keep Zandrel's sign-in key.";
      fix = "make sure your keyring is running and its default collection is unlocked";
      break;
  }
  return fmt::format(
      "{} You can sign in, but the session will only last until Zandrel quits: you will have to sign in again "
      "after every restart until a keyring is available. To stay signed in, {}, then restart Zandrel.",
      what, fix);
}

Result<LoadedKey> load_or_create_key(platform::SecretStore& store, const storage::AppDataResolver& resolve_app_data,
                                     const KeyFileProtection& protection) {
  auto folder = resolve_app_data();
  if (!folder) return fail(fmt::format("Failed to get app data dir: {}", folder.error().text()));
  if (auto made = platform::paths::ensure_private_dir(*folder); !made) {
    return fail(fmt::format("Failed to create app data dir: {}", made.error().text()));
  }
  const fs::path legacy_path = *folder / kLegacyKeyFileName;

  auto password = store.get_password(key_entry());
  if (password) {
    SecretText text(std::move(*password));
    auto key = decode_key(strings::trim_white_space(text.text));
    if (!key) return file_fallback(legacy_path, protection, key.error());
    remove_legacy_key_file(legacy_path);
    return LoadedKey{*key, KeyHome::SecretStore, {}};
  }
  if (!password.error().is(ErrorKind::NotFound)) {
    return file_fallback(legacy_path, protection,
                         Error(fmt::format("Failed to read OS credential store entry: {}", password.error().text()),
                               password.error().kind));
  }

  // No entry: migrate the key file if there is a usable one.
  ZN_TRY_ASSIGN(std::optional<LegacyKey> legacy, read_legacy_key_file(legacy_path, protection));
  if (legacy) {
    auto written = write_os_key(store, legacy->key);
    if (written) {
      remove_legacy_key_file(legacy_path);
      log::info(kLogTarget, "Migrated Zandrel auth key into the OS credential store");
      return LoadedKey{legacy->key, KeyHome::SecretStore, {}};
    }
    log::warn(kLogTarget,
              "Failed to migrate Zandrel auth key into OS credential store; retaining legacy file storage: {}",
              written.error().text());
    return keep_legacy(legacy_path, *legacy, protection, written.error());
  }

  // First run (or a damaged key file moved aside).
  ZN_TRY_ASSIGN(Key key, new_key());
  auto written = write_os_key(store, key);
  if (written) return LoadedKey{key, KeyHome::SecretStore, {}};
  log::warn(kLogTarget, "Failed to write Zandrel auth key to OS credential store; using legacy file fallback: {}",
            written.error().text());
  return keep_new(legacy_path, key, protection, written.error());
}

}  // namespace zandrel::auth::key_storage
