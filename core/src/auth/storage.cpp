/*
 * Keeps one signed-in session sealed with AES-256-GCM, in a file or, under Keeping::ThisRun, in
 * memory. A save turns the session record into compact JSON, passes it through encrypt and
 * Cipher::seal, wraps the result in a base64 JSON envelope and hands that to an atomic write;
 * load_impl walks the same path backwards. set_key has to succeed before encrypt or decrypt can
 * work. Saves and removals run under the write lock, while a plain load takes it just to move
 * something aside. The identity of what was read travels with the text, so that such a move can
 * tell whether a newer save has replaced it.
 */
#include "auth/storage.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <future>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/random.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "storage/io.hpp"
#include "wire/record_reader.hpp"

namespace zandrel::auth::storage {
namespace {

// The placeholder in these three takes the text of the exception that ended the job; run_blocking
// fills it in at run time.
constexpr std::string_view kReadTask = "Credential read task failed: {}";
constexpr std::string_view kWriteTask = "Credential write task failed: {}";
constexpr std::string_view kDeleteTask = "Credential delete task failed: {}";

constexpr std::string_view kCorruptText = "Stored credentials were corrupt. Please sign in again.";
constexpr std::string_view kUndecryptableText = "Stored credentials could not be decrypted. Please sign in again.";
constexpr std::string_view kNotMovedAsideText = "Stored credentials are damaged and could not be moved aside: {}";

// Runs `job` on the blocking executor (inline without one) and waits for it. A job that ends by an
// exception is the task failing, reported with `task_text`.
template <class F>
auto run_blocking(Executor* blocking, std::string_view task_text, F job) -> decltype(job()) {
  // Both ways of running end in the same handlers: an inline job throws straight into them, and
  // get() rethrows here what a submitted job threw. A job that returns a failed Result is not an
  // exception and passes through unchanged.
  try {
    if (!blocking) return job();
    return blocking->submit(std::move(job)).get();
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(task_text), e.what()));
  } catch (...) {
    return fail(fmt::format(fmt::runtime(task_text), "unknown failure"));
  }
}

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so that a later
// failure on the same thread does not report a leftover of this one. An empty queue gives a fixed
// text.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown cipher error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Zeroes a buffer that held a secret before it is freed.
template <class C>
void cleanse(C& buffer) {
  // OPENSSL_cleanse is used because a plain memset just before the buffer is freed may be
  // optimized away. The size is counted in bytes, so the element count is multiplied by the
  // element size.
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size() * sizeof(buffer[0]));
}

Status read_user(wire::RecordReader& r, StoredUserData& out) {
  // One flag per member, passed both to the branch that reads the key and to the closing table;
  // the index in the two places must agree, or the wrong member would be taken for the one that
  // was read.
  bool seen[4] = {};
  return r.object(
      "struct StoredUserData",
      [&](std::string_view key) -> Result<bool> {
        if (key == "id") return r.member(seen[0], key, [&] { return r.string_into(out.id); });
        if (key == "email") return r.member(seen[1], key, [&] { return r.string_into(out.email); });
        if (key == "email_verified") return r.member(seen[2], key, [&] { return r.bool_into(out.email_verified); });
        if (key == "roles") return r.member(seen[3], key, [&] { return r.string_array_into(out.roles); });
        return false;
      },
      {{"id", &seen[0]}, {"email", &seen[1]}, {"email_verified", &seen[2]}, {"roles", &seen[3]}});
}

// Bytes of a file together with the identity of the file they came from. The numbers are kept
// loose because FileId is a private type of the store and cannot be named here.
struct FileContent {
  std::string text;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

Result<FileContent> read_whole_file(const std::filesystem::path& path) {
  auto fd = platform::open_fd(path, O_RDONLY);
  if (!fd) return fail(os_error(fd.error()));
  FileContent out;
  struct stat st{};
  // The identity is taken from the open descriptor, not from the path: if a save renames a new
  // file into place during the read, device and inode still belong to the bytes returned here.
  if (::fstat(fd->get(), &st) != 0) return fail(last_os_error());
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  auto text = platform::read_all(fd->get());
  if (!text) return fail(os_error(text.error()));
  out.text = std::move(*text);
  return out;
}

// Whether the file exists: only "not found" is absence; any other failure is returned.
Result<bool> file_exists(const std::filesystem::path& path) {
  auto there = platform::file_exists(path);
  if (!there) return fail(os_error(there.error()));
  return *there;
}

}  // namespace

// ---- the cipher ----

class CredentialFileStore::Cipher {
 public:
  static Result<std::unique_ptr<Cipher>> create(const Key& key) {
    // The fetched cipher is a counted reference; the object built from it takes it over and gives
    // it back in the destructor.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) return fail(fmt::format("Failed to create cipher: {}", openssl_error()));
    return std::unique_ptr<Cipher>(new Cipher(cipher, key));
  }
  ~Cipher() {
    // The key copy is wiped here, which also covers an earlier cipher that set_key replaces.
    OPENSSL_cleanse(key_.data(), key_.size());
    EVP_CIPHER_free(cipher_);
  }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Expects out.nonce to be filled already and adds ciphertext and tag. The caller picks the
  // nonce, since a repeated nonce under the same key breaks GCM.
  Status seal(std::span<const std::uint8_t> plaintext, Sealed& out) const {
    Ctx ctx;
    if (!ctx.ctx) return fail(openssl_error());
    int len = 0;
    // GCM does not pad, so the ciphertext needs exactly the plaintext's length: 300 bytes in, 300
    // bytes out.
    out.ciphertext.resize(plaintext.size());
    if (EVP_EncryptInit_ex2(ctx.ctx, cipher_, key_.data(), out.nonce.data(), nullptr) != 1) return fail(openssl_error());
    // An empty plaintext skips the update and leaves len at 0; the result is then an empty
    // ciphertext with a tag that still authenticates it.
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.ctx, out.ciphertext.data(), &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
      return fail(openssl_error());
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.ctx, out.ciphertext.data() + len, &tail) != 1) return fail(openssl_error());
    // The tag exists only once the final step has run, so this call cannot move up.
    if (EVP_CIPHER_CTX_ctrl(ctx.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), out.tag.data()) != 1) {
      return fail(openssl_error());
    }
    return ok();
  }

  // `sealed` is the ciphertext followed by the 16-byte tag.
  Result<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> nonce,
                                         std::span<const std::uint8_t> sealed) const {
    // Shorter than a tag cannot be split. With 16 bytes the body is empty and still gets checked;
    // with 20 bytes the body is the first 4.
    if (sealed.size() < kTagLength) return fail(std::string("authentication failed"));
    auto body = sealed.first(sealed.size() - kTagLength);
    auto tag = sealed.last(kTagLength);
    // The control call below takes a non-const pointer, while the input is a read-only view, hence
    // the copy.
    std::array<std::uint8_t, kTagLength> tag_copy{};
    std::copy(tag.begin(), tag.end(), tag_copy.begin());
    Ctx ctx;
    if (!ctx.ctx) return fail(openssl_error());
    std::vector<std::uint8_t> out(body.size());
    int len = 0;
    // No length goes along with the nonce: GCM's default of 12 bytes is assumed, which decrypt
    // checks before it calls this.
    if (EVP_DecryptInit_ex2(ctx.ctx, cipher_, key_.data(), nonce.data(), nullptr) != 1) return fail(openssl_error());
    if (!body.empty() &&
        EVP_DecryptUpdate(ctx.ctx, out.data(), &len, body.data(), static_cast<int>(body.size())) != 1) {
      cleanse(out);
      return fail(openssl_error());
    }
    // The expected tag has to be set before the final step, which compares it with the one
    // computed over the body.
    if (EVP_CIPHER_CTX_ctrl(ctx.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag_copy.data()) != 1) {
      cleanse(out);
      return fail(openssl_error());
    }
    int tail = 0;
    // Until this succeeds the bytes in out are unauthenticated, so a mismatch wipes them and
    // returns nothing of them. A wrong key and altered data both end here and cannot be told
    // apart.
    if (EVP_DecryptFinal_ex(ctx.ctx, out.data() + len, &tail) != 1) {
      ERR_clear_error();
      cleanse(out);
      return fail(std::string("authentication failed"));
    }
    return out;
  }

 private:
  // Owns one OpenSSL context for a single seal or open. Allocation can fail and leave ctx null, so
  // both users test it first; freeing null does nothing.
  struct Ctx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Ctx() = default;
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
    ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
  };
  Cipher(EVP_CIPHER* cipher, const Key& key) : cipher_(cipher), key_(key) {}
  EVP_CIPHER* cipher_;
  // Own copy of the key, handed to OpenSSL again at the start of each seal or open.
  Key key_;
};

// ---- records ----

Result<StoredCredentials> StoredCredentials::from_json(std::string_view text) {
  // Filled member by member as the keys turn up, in whatever order the branches are reached; on a
  // reader failure ZN_TRY returns early and the partly filled record is dropped.
  StoredCredentials out;
  wire::RecordReader r(text);
  bool seen[5] = {};
  ZN_TRY(r.document(
      "struct StoredCredentials",
      [&](std::string_view key) -> Result<bool> {
        if (key == "access_token") return r.member(seen[0], key, [&] { return r.string_into(out.access_token); });
        if (key == "encrypted_refresh_token") {
          return r.member(seen[1], key, [&] { return r.string_into(out.encrypted_refresh_token); });
        }
        if (key == "device_fingerprint") {
          return r.member(seen[2], key, [&] { return r.string_into(out.device_fingerprint); });
        }
        if (key == "token_expiry_ms") return r.member(seen[3], key, [&] { return r.i64_into(out.token_expiry_ms); });
        // The nested object is read by the same reader at its current position, with its own set
        // of flags in read_user.
        if (key == "user") return r.member(seen[4], key, [&] { return read_user(r, out.user); });
        return false;
      },
      {{"access_token", &seen[0]},
       {"encrypted_refresh_token", &seen[1]},
       {"device_fingerprint", &seen[2]},
       {"token_expiry_ms", &seen[3]},
       {"user", &seen[4]}}));
  return out;
}

// The key names here must stay in step with StoredCredentials::from_json and read_user. A key
// renamed on one side alone would make sessions just saved unreadable at the next load.
std::string StoredCredentials::to_json() const {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("access_token").string(access_token);
  w.key("encrypted_refresh_token").string(encrypted_refresh_token);
  w.key("device_fingerprint").string(device_fingerprint);
  w.key("token_expiry_ms").i64(token_expiry_ms);
  w.key("user").begin_object();
  w.key("id").string(user.id);
  w.key("email").string(user.email);
  w.key("email_verified").boolean(user.email_verified);
  w.key("roles").begin_array();
  for (const auto& role : user.roles) w.string(role);
  w.end_array();
  w.end_object();
  w.end_object();
  return std::move(w).str();
}

Result<EncryptedStorage> EncryptedStorage::from_json(std::string_view text) {
  EncryptedStorage out;
  wire::RecordReader r(text);
  bool seen[3] = {};
  ZN_TRY(r.document(
      "struct EncryptedStorage",
      [&](std::string_view key) -> Result<bool> {
        if (key == "iv") return r.member(seen[0], key, [&] { return r.string_into(out.iv); });
        if (key == "data") return r.member(seen[1], key, [&] { return r.string_into(out.data); });
        if (key == "tag") return r.member(seen[2], key, [&] { return r.string_into(out.tag); });
        return false;
      },
      {{"iv", &seen[0]}, {"data", &seen[1]}, {"tag", &seen[2]}}));
  return out;
}

std::string EncryptedStorage::to_json() const {
  json::Writer w(json::Style::Pretty);
  w.begin_object().key("iv").string(iv).key("data").string(data).key("tag").string(tag).end_object();
  return std::move(w).str();
}

// Hands out a function instead of a path, so the folder is looked up when create calls it and a
// lookup failure can be reported there.
AppDataResolver default_app_data_resolver() {
  return [] { return platform::paths::identifier_data_dir(); };
}

// ---- the store ----

struct CredentialFileStore::Content {
  std::string text;
  FileId id;
};

CredentialFileStore::CredentialFileStore(std::filesystem::path path, Executor* blocking, Keeping keeping)
    : path_(std::move(path)), blocking_(blocking), keeping_(keeping) {}

CredentialFileStore::~CredentialFileStore() {
  if (memory_) cleanse(*memory_);
}

Result<std::unique_ptr<CredentialFileStore>> CredentialFileStore::create(const AppDataResolver& resolve_app_data,
                                                                         Executor* blocking, Keeping keeping) {
  auto folder = resolve_app_data();
  if (!folder) return fail(fmt::format("Failed to get app data dir: {}", folder.error().text()));
  // The folder holds the session and the key fallback: nobody else may list or swap its files.
  ZN_TRY(platform::paths::ensure_private_dir(*folder));
  return std::unique_ptr<CredentialFileStore>(
      new CredentialFileStore(*folder / kCredentialsFileName, blocking, keeping));
}

Status CredentialFileStore::set_key(const Key& key) {
  // The new cipher is built before the lock is taken. If that fails, the one installed earlier
  // stays in use.
  ZN_TRY_ASSIGN(auto cipher, Cipher::create(key));
  auto guard = cipher_.lock();
  if (cipher_.is_poisoned()) return fail("cipher mutex poisoned", ErrorKind::Poisoned);
  *guard = std::move(cipher);
  return ok();
}

Result<Sealed> CredentialFileStore::encrypt(std::span<const std::uint8_t> plaintext) {
  // The lock is held through the whole encryption, so set_key cannot destroy the cipher while seal
  // is using it.
  auto guard = cipher_.lock();
  if (cipher_.is_poisoned()) return fail("cipher mutex poisoned", ErrorKind::Poisoned);
  if (!*guard) return fail(std::string("Storage not initialized"));
  Sealed out;
  // The nonce goes into the same object that seal reads it from, so this has to come first; when
  // no random bytes can be had, nothing is encrypted.
  ZN_TRY(random::fill(out.nonce));
  auto sealed = (*guard)->seal(plaintext, out);
  if (!sealed) return fail(fmt::format("Encryption failed: {}", sealed.error().text()));
  return out;
}

Result<std::vector<std::uint8_t>> CredentialFileStore::decrypt(std::span<const std::uint8_t> nonce,
                                                               std::span<const std::uint8_t> ciphertext,
                                                               std::span<const std::uint8_t> tag) {
  // Checked before the bytes reach OpenSSL, which receives just a pointer and would read 12 bytes
  // from a shorter buffer.
  if (nonce.size() != kNonceLength) {
    return fail(fmt::format("Credential IV length invalid ({} bytes, expected 12) — file corrupt", nonce.size()));
  }
  auto guard = cipher_.lock();
  if (cipher_.is_poisoned()) return fail("cipher mutex poisoned", ErrorKind::Poisoned);
  if (!*guard) return fail(std::string("Storage not initialized"));
  // Cipher::open wants ciphertext and tag in one run and takes the last 16 bytes as the tag. The
  // border between the two inputs therefore does not matter: 10 and 16 bytes give the same 26 as
  // 11 and 15.
  std::vector<std::uint8_t> joined;
  joined.reserve(ciphertext.size() + tag.size());
  joined.insert(joined.end(), ciphertext.begin(), ciphertext.end());
  joined.insert(joined.end(), tag.begin(), tag.end());
  auto plain = (*guard)->open(nonce, joined);
  if (!plain) return fail(fmt::format("Decryption failed: {}", plain.error().text()));
  return plain;
}

// The guard remembers which store it came from, so that a guard of another store can be refused.
// It locks a mutex inside this store and must not outlive it.
CredentialFileStore::WriteGuard CredentialFileStore::lock_writes() { return WriteGuard(write_lock_, this); }

// Null means that the write lock is not held, so the steps that move something aside take it
// themselves.
Result<std::optional<StoredCredentials>> CredentialFileStore::load() { return load_impl(nullptr); }

Result<std::optional<StoredCredentials>> CredentialFileStore::load(const WriteGuard& held) {
  if (held.owner_ != this) return fail(std::string("write lock of another credentials store"));
  return load_impl(&held);
}

Status CredentialFileStore::quarantine(const WriteGuard* held, const FileId& read, std::string_view suffix) {
  std::optional<WriteGuard> own;
  // The mutex is not recursive: locking again when the caller already holds it would hang, so the
  // lock is taken here just when no guard was passed.
  if (!held) own.emplace(lock_writes());
  if (keeping_ == Keeping::ThisRun) {
    std::lock_guard lock(memory_mutex_);
    // In memory the inode field carries the version. If version 3 was read and a save has since
    // made it 4, the numbers differ and the newer session stays.
    if (memory_ && memory_version_ == read.inode) {
      cleanse(*memory_);
      memory_.reset();
    }
    return ok();
  }
  // Under the write lock no save can slip in: move the file only if it is still the one that was read.
  // A save replaces the file by rename, so a newer file has another inode.
  struct stat st{};
  // The path is looked up again because the file may have been replaced or removed between the
  // read and the moment the write lock was gained.
  if (::stat(path_.c_str(), &st) != 0) return ok();
  if (static_cast<std::uint64_t>(st.st_dev) != read.device || static_cast<std::uint64_t>(st.st_ino) != read.inode) {
    return ok();
  }
  // Appends to the file name itself, giving `auth_credentials.enc.corrupt` for ".corrupt". The
  // target stays in the same folder, so the rename does not cross file systems, and it replaces a
  // file set aside earlier under that name.
  std::filesystem::path aside = path_;
  aside += std::string(suffix);
  std::error_code ec;
  std::filesystem::rename(path_, aside, ec);
  if (ec) return fail(os_error(ec));
  return ok();
}

Status CredentialFileStore::set_aside_damaged(const WriteGuard* held, const FileId& read) {
  std::optional<WriteGuard> own;
  // The lock is taken here and not left to quarantine, because stuck_ is written after the move
  // and must change under the same lock.
  if (!held) own.emplace(lock_writes());
  Status moved = quarantine(held ? held : &*own, read, ".corrupt");
  // A damaged file that stays in place must not be replaced by a later save either: it may still be
  // readable once the cause (a lost key, say) is mended.
  if (!moved) {
    // The identity is kept, not just a flag, so the retry in write_file moves this very file and
    // leaves a newer one alone.
    stuck_ = read;
    return fail(fmt::format(fmt::runtime(kNotMovedAsideText), moved.error().text()));
  }
  // Also reached when the file was already gone or replaced, since quarantine counts both as
  // success; the block on later writes ends then too.
  stuck_.reset();
  return ok();
}

// Succeeds when the file is out of the way. Callers wrap it in ZN_TRY, so a failed move is
// returned in place of their own message about the damage.
Status CredentialFileStore::corrupt(const WriteGuard* held, const FileId& read, std::string_view what) {
  log::warn(kLogTarget, "Stored credentials are corrupt ({}); quarantining", what);
  return set_aside_damaged(held, read);
}

Result<std::optional<CredentialFileStore::Content>> CredentialFileStore::read_kept() {
  if (keeping_ == Keeping::ThisRun) {
    // The text is copied under the lock, so the caller can parse it while a save replaces the kept
    // one.
    std::lock_guard lock(memory_mutex_);
    if (!memory_) return std::optional<Content>{};
    return std::optional<Content>(Content{*memory_, FileId{0, memory_version_}});
  }
  // 1. Only a file that is not there means "no session"; any other failure is reported.
  ZN_TRY_ASSIGN(bool exists, file_exists(path_));
  if (!exists) return std::optional<Content>{};

  // 2. Read it whole.
  auto path = path_;
  ZN_TRY_ASSIGN(FileContent file,
                run_blocking(blocking_, kReadTask, [path]() -> Result<FileContent> { return read_whole_file(path); }));
  return std::optional<Content>(Content{std::move(file.text), FileId{file.device, file.inode}});
}

Result<std::optional<StoredCredentials>> CredentialFileStore::load_impl(const WriteGuard* held) {
  ZN_TRY_ASSIGN(std::optional<Content> kept, read_kept());
  if (!kept) return std::optional<StoredCredentials>{};
  Content& content = *kept;
  // Passed to every move below, so that each step speaks of the file these bytes came from and not
  // of whatever has the name by then.
  const FileId id = content.id;
  // Zeroes the string on every way out, including the early returns hidden in ZN_TRY. It must be
  // declared after the string it refers to, so that it runs while that string still exists.
  struct Wipe {
    std::string& s;
    ~Wipe() { cleanse(s); }
  } wipe{content.text};

  if (!utf8::is_valid(content.text)) {
    ZN_TRY(corrupt(held, id, fmt::format("stream did not contain valid UTF-8 at byte {}", utf8::valid_up_to(content.text))));
    return fail(std::string(kCorruptText));
  }

  // 3. Blank: no session.
  if (strings::trim_white_space(content.text).empty()) {
    log::info(kLogTarget, "Stored credentials file is empty; treating as no session");
    // A blank file holds nothing worth keeping: a failed move leaves it for the next save to replace.
    (void)quarantine(held, id, ".empty");
    return std::optional<StoredCredentials>{};
  }

  // 4. The envelope.
  auto envelope = EncryptedStorage::from_json(content.text);
  // The reader's detailed reason goes to the log, while the caller gets the fixed text that asks
  // for a new sign-in.
  if (!envelope) {
    ZN_TRY(corrupt(held, id, envelope.error().text()));
    return fail(std::string(kCorruptText));
  }

  // 5. Its three parts. A part that does not decode is as damaged as a bad envelope: move it aside too,
  // or the user could never sign in again until a logout removed it.
  auto iv = base64::decode_url(envelope->iv);
  if (!iv) {
    auto text = fmt::format("Failed to decode IV: {}", iv.error().text());
    ZN_TRY(corrupt(held, id, text));
    return fail(text);
  }
  auto data = base64::decode_url(envelope->data);
  if (!data) {
    auto text = fmt::format("Failed to decode data: {}", data.error().text());
    ZN_TRY(corrupt(held, id, text));
    return fail(text);
  }
  auto tag = base64::decode_url(envelope->tag);
  if (!tag) {
    auto text = fmt::format("Failed to decode tag: {}", tag.error().text());
    ZN_TRY(corrupt(held, id, text));
    return fail(text);
  }

  // 6. Decrypt.
  auto plain = decrypt(*iv, *data, *tag);
  // Goes to set_aside_damaged directly and not through corrupt: the file may be intact and the key
  // a different one, so the log line says that instead. An IV that decoded to the wrong length
  // ends here as well, because decrypt checks it.
  if (!plain) {
    log::warn(kLogTarget, "Credential decryption failed (likely key change): {}", plain.error().text());
    ZN_TRY(set_aside_damaged(held, id));
    return fail(std::string(kUndecryptableText));
  }
  // The plaintext now exists twice; the vector is wiped at once and the string by wipe_text when
  // the function returns.
  std::string text(plain->begin(), plain->end());
  cleanse(*plain);
  Wipe wipe_text{text};

  // 7., 8. The session record.
  if (!utf8::is_valid(text)) {
    auto error = fmt::format("Invalid UTF-8: invalid utf-8 sequence at byte {}", utf8::valid_up_to(text));
    ZN_TRY(corrupt(held, id, error));
    return fail(error);
  }
  // Authentication has passed by now, so a failure here means that the sealed record itself does
  // not have the expected members.
  auto credentials = StoredCredentials::from_json(text);
  if (!credentials) {
    auto error = fmt::format("Failed to parse credentials: {}", credentials.error().text());
    ZN_TRY(corrupt(held, id, error));
    return fail(error);
  }
  return std::optional<StoredCredentials>(std::move(*credentials));
}

Status CredentialFileStore::write_file(const WriteGuard& held, const StoredCredentials& credentials) {
  if (held.owner_ != this) return fail(std::string("write lock of another credentials store"));
  // A damaged file that could not be moved aside is moved before anything replaces it.
  if (stuck_) ZN_TRY(set_aside_damaged(&held, *stuck_));
  std::string plaintext = credentials.to_json();
  auto sealed = encrypt(base64::as_bytes(plaintext));
  // Wiped before the result is tested, so the failure path does not leave the plaintext behind.
  cleanse(plaintext);
  if (!sealed) return fail(std::move(sealed.error()));
  // Positional initialization: the order must match the members iv, data and tag, which are all
  // strings, so a swap would still compile.
  EncryptedStorage envelope{base64::encode_url(sealed->nonce), base64::encode_url(sealed->ciphertext),
                            base64::encode_url(sealed->tag)};
  std::string bytes = envelope.to_json();
  if (keeping_ == Keeping::ThisRun) {
    std::lock_guard lock(memory_mutex_);
    if (memory_) cleanse(*memory_);
    memory_ = std::move(bytes);
    // A new number for each kept text lets quarantine recognize that a load was looking at the
    // previous one.
    ++memory_version_;
    return ok();
  }
  auto path = path_;
  // The envelope is moved into the job. The caller keeps the write lock while it waits here, so no
  // other write or removal can run beside this one.
  return run_blocking(blocking_, kWriteTask,
                      [path, bytes = std::move(bytes)]() -> Status { return ::zandrel::storage::io::write_atomic(path, bytes); });
}

Status CredentialFileStore::save(const StoredCredentials& credentials) {
  auto guard = lock_writes();
  return write_file(guard, credentials);
}

Status CredentialFileStore::clear_refresh_token() {
  auto guard = lock_writes();
  // Uses the overload that takes the guard, as the plain load would lock again on finding a
  // damaged file. Reading and writing under one lock keeps a save from slipping in between and
  // being overwritten with older data.
  ZN_TRY_ASSIGN(auto stored, load(guard));
  if (!stored) return ok();
  stored->encrypted_refresh_token.clear();
  // An expiry of 0 lies in the past, so the access token that stays in the record no longer counts
  // as fresh.
  stored->token_expiry_ms = 0;
  return write_file(guard, *stored);
}

Status CredentialFileStore::remove() {
  auto guard = lock_writes();
  if (keeping_ == Keeping::ThisRun) {
    std::lock_guard lock(memory_mutex_);
    if (memory_) cleanse(*memory_);
    memory_.reset();
    // Counted up even when nothing was kept, so a load that began earlier cannot match what is
    // saved after the sign-out.
    ++memory_version_;
  }
  // Signing out also removes a session an earlier run kept in the file, whatever is kept now.
  ZN_TRY_ASSIGN(bool exists, file_exists(path_));
  if (!exists) return ok();
  auto path = path_;
  return run_blocking(blocking_, kDeleteTask, [path]() -> Status {
    // ENOENT is success: the file may disappear between the check above and this call, and the
    // wanted state is reached either way. errno is read inside the job, on the thread where unlink
    // set it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
    return ok();
  });
}

}  // namespace zandrel::auth::storage
