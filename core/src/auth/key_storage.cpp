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

Status write_os_key(platform::SecretStore& store, const Key& key) {
  SecretText text(encode_key(key));
  auto st = store.set_password(key_entry(), text.text, kEntryLabel);
  if (!st) return fail(fmt::format("Failed to write OS credential store entry: {}", st.error().text()));
  return ok();
}

Result<bool> key_file_exists(const fs::path& path) {
  auto there = platform::file_exists(path);
  // Not "absent": a key file that is there but cannot be looked at must not be replaced by a new key.
  if (!there) return fail(fmt::format("Failed to read key file: {}", os_error_text(there.error())));
  return *there;
}

Result<std::string> read_bytes(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(os_error(bytes.error()));
  return std::move(*bytes);
}

struct LegacyKey {
  Key key{};
  bool was_protected = false;
};

Result<LegacyKey> read_legacy_key_file(const fs::path& path, const KeyFileProtection& protection) {
  auto bytes = read_bytes(path);
  if (!bytes) return fail(fmt::format("Failed to read key file: {}", bytes.error().text()));
  SecretText raw(std::move(*bytes));
  LegacyKey out;
  SecretText text;
  if (protection.available()) {
    if (auto unprotected = protection.unprotect(raw.text)) {
      text.text = std::move(*unprotected);
      out.was_protected = true;
    }
  }
  if (!out.was_protected) {
    // Files of older installations hold the key text itself.
    if (!storage::is_valid_utf8(raw.text)) {
      return fail(std::string("Failed to read key file: stream did not contain valid UTF-8"));
    }
    text.text = raw.text;
  }
  ZN_TRY_ASSIGN(out.key, decode_key(storage::trim_white_space(text.text)));
  return out;
}

Status write_legacy_key_file(const fs::path& path, const Key& key, const KeyFileProtection& protection) {
  auto made = platform::paths::ensure_private_dir(path.parent_path());
  if (!made) return fail(fmt::format("Failed to create key dir: {}", made.error().text()));
  if (!protection.available()) {
    return fail(std::string(
        "Failed to write key file: this system offers no protected storage for it, and the key is never "
        "written in the clear; the session will not be kept after the application exits"));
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

// A key file about to stay on disk must not hold the key in the clear: protect it in place, or, where
// nothing can protect it, remove it and let the key serve this run only.
void keep_only_protected(const fs::path& path, const LegacyKey& legacy, const KeyFileProtection& protection) {
  if (legacy.was_protected) return;
  if (protection.available()) {
    if (auto st = write_legacy_key_file(path, legacy.key, protection); !st) {
      log::warn(kLogTarget, "Failed to protect the legacy Zandrel auth key file: {}", st.error().text());
    }
    return;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log::warn(kLogTarget, "Failed to remove the unprotected Zandrel auth key file: {}", os_error_text(errno));
    return;
  }
  log::warn(kLogTarget,
            "Removed the unprotected Zandrel auth key file: this system cannot protect it, so the key serves this "
            "run only");
}

Result<Key> new_key() {
  Key key{};
  ZN_TRY(random::fill(key));
  return key;
}

// Step 8: the secret store cannot be used.
Result<Key> file_fallback(const fs::path& legacy_path, const KeyFileProtection& protection, std::string_view why) {
  log::warn(kLogTarget, "OS credential store unavailable for Zandrel auth key; falling back to legacy file storage: {}",
            why);
  ZN_TRY_ASSIGN(bool exists, key_file_exists(legacy_path));
  if (exists) {
    ZN_TRY_ASSIGN(LegacyKey legacy, read_legacy_key_file(legacy_path, protection));
    keep_only_protected(legacy_path, legacy, protection);
    return legacy.key;
  }
  ZN_TRY_ASSIGN(Key key, new_key());
  ZN_TRY(write_legacy_key_file(legacy_path, key, protection));
  return key;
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

Result<Key> load_or_create_key(platform::SecretStore& store, const storage::AppDataResolver& resolve_app_data,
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
    auto key = decode_key(storage::trim_white_space(text.text));
    if (!key) return file_fallback(legacy_path, protection, key.error().text());
    remove_legacy_key_file(legacy_path);
    return key;
  }
  if (!password.error().is(ErrorKind::NotFound)) {
    return file_fallback(legacy_path, protection,
                         fmt::format("Failed to read OS credential store entry: {}", password.error().text()));
  }

  // No entry: migrate the key file if there is one.
  ZN_TRY_ASSIGN(bool exists, key_file_exists(legacy_path));
  if (exists) {
    ZN_TRY_ASSIGN(LegacyKey legacy, read_legacy_key_file(legacy_path, protection));
    if (auto written = write_os_key(store, legacy.key); written) {
      remove_legacy_key_file(legacy_path);
      log::info(kLogTarget, "Migrated Zandrel auth key into the OS credential store");
    } else {
      log::warn(kLogTarget,
                "Failed to migrate Zandrel auth key into OS credential store; retaining legacy file storage: {}",
                written.error().text());
      keep_only_protected(legacy_path, legacy, protection);
    }
    return legacy.key;
  }

  // First run.
  ZN_TRY_ASSIGN(Key key, new_key());
  if (auto written = write_os_key(store, key); !written) {
    log::warn(kLogTarget, "Failed to write Zandrel auth key to OS credential store; using legacy file fallback: {}",
              written.error().text());
    ZN_TRY(write_legacy_key_file(legacy_path, key, protection));
  }
  return key;
}

}  // namespace zandrel::auth::key_storage
