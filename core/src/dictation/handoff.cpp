/*
 * Delivers text to another process through a file that appears under its final name only when
 * complete. Writing first settles the shared token (environment, then token file, then a new one),
 * builds the JSON body around it, writes and syncs a temporary file, and renames that over the
 * target. Without a token nothing is written to the hand-off folder. No state is kept in memory
 * between calls: the environment and the token file are read again for each hand-off, and errors
 * come back as results whose text is also logged.
 */
#include "dictation/handoff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/random.hpp"
#include "base/time_format.hpp"
#include "base/utf8.hpp"
#include "platform/paths.hpp"

namespace zandrel::dictation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "zandrel_desktop_lib::injection::ipc";

// An empty or relative value counts as unset; a relative one would otherwise name a different
// folder for each working directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// A UUID's 36 characters lose their 4 hyphens, leaving 32 hex digits; two of these make a 64 digit
// token.
std::string simple_uuid() {
  std::string u = random::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u;
}

// The logged error (each message is logged once, when it becomes the result).
Error logged(std::string message) {
  log::info(kLog, "{}", message);
  return Error(std::move(message), ErrorKind::Io);
}

// Creates `dir` with its parents and makes it private (0700, ours).
Status prepare_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  auto made = platform::paths::ensure_private_dir(dir);
  if (!made) return fail(made.error().text());
  return ok();
}

// Missing also covers a file that could not be opened, examined or read; Unusable means its
// content was read but is not UTF-8 or is too short once trimmed.
enum class TokenRead { Missing, Usable, Unusable };

struct TokenFile {
  TokenRead state = TokenRead::Missing;
  std::string token;
};

// Reads the token file. A file we cannot trust (another owner, writable by group or others, not a
// regular file) is an error; a missing, unreadable or non-UTF-8 file counts as no candidate.
Result<TokenFile> read_token_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, so the file type check
  // below can refuse it. O_NOFOLLOW makes a symbolic link as the last path component fail with
  // ELOOP.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(fmt::format("Refusing Zandrel IPC token file {}: it is a symbolic link", path.string()));
    return TokenFile{};
  }
  struct stat st {};
  // The checks use the open descriptor and not the path, so they describe the very file that is
  // read afterwards, even if the name is given to another file meanwhile.
  if (fstat(fd, &st) != 0) {
    close(fd);
    return TokenFile{};
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(fmt::format("Refusing Zandrel IPC token file {}: not a regular file", path.string()));
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return fail(fmt::format("Refusing Zandrel IPC token file {}: owned by another user", path.string()));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return fail(fmt::format("Refusing Zandrel IPC token file {}: writable by group or others", path.string()));
  }
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      close(fd);
      return TokenFile{};
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > 65536) break;  // no token is this long; do not read an endless file
  }
  close(fd);
  if (!utf8::is_valid(content)) return TokenFile{TokenRead::Unusable, {}};
  if (auto t = usable_token(content)) return TokenFile{TokenRead::Usable, *t};
  return TokenFile{TokenRead::Unusable, {}};
}

Result<std::string> shared_token(const fs::path& token_file) {
  if (const char* env = std::getenv("ZANDREL_INJECT_TOKEN"); env != nullptr && utf8::is_valid(env)) {
    // A value shorter than 16 bytes after trimming is passed over without an error, and the token
    // file decides.
    if (auto t = usable_token(std::string(env))) return *t;
  }
  // A refused file ends the call with its error; no new token is made in its place. Missing and
  // Unusable both go on to the exclusive create below.
  ZN_TRY_ASSIGN(auto existing, read_token_file(token_file));
  if (existing.state == TokenRead::Usable) return existing.token;

  if (auto made = prepare_dir(token_file.parent_path()); !made)
    return fail(fmt::format("Failed to prepare Zandrel IPC token directory: {}", made.error().text()));
  const std::string token = simple_uuid() + simple_uuid();
  // O_EXCL is what keeps an existing token from being overwritten: the create then fails with
  // EEXIST, and the file is read once more in case another process made it since the first read.
  // If that read gives no usable token either, the result is an error.
  const int fd = open(token_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EEXIST) return fail(fmt::format("Failed to create Zandrel IPC token: {}", os_error_text(errno)));
    ZN_TRY_ASSIGN(auto again, read_token_file(token_file));
    if (again.state == TokenRead::Usable) return again.token;
    return fail("Zandrel IPC token file exists but did not contain a usable token");
  }
  std::size_t done = 0;
  while (done < token.size()) {
    // write may take fewer bytes than asked, so the loop goes on from the count already written.
    const ssize_t n = write(fd, token.data() + done, token.size() - done);
    if (n < 0) {
      // Kept before close, which may set errno itself and hide the real cause.
      const int err = errno;
      close(fd);
      return fail(fmt::format("Failed to write Zandrel IPC token: {}", os_error_text(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return fail(fmt::format("Failed to sync Zandrel IPC token: {}", os_error_text(err)));
  }
  close(fd);
  return token;
}

}  // namespace

Result<HandoffLocations> handoff_locations() {
  if (auto local = absolute_env("LOCALAPPDATA")) {
    const fs::path dir = *local / "Orvakin" / "ZandrelPellum";
    return HandoffLocations{dir / "inject.json", dir / "token"};
  }
  // The session's runtime folder when it is the user's own and private; else (none, or one others can
  // reach) a private folder of ours in the shared temporary folder, so the dictated text never lands
  // where another user can read it.
  ZN_TRY_ASSIGN(fs::path runtime, platform::paths::private_temp_dir());
  fs::path token_dir = runtime / "orvakin";
  if (auto roaming = platform::paths::roaming_data_dir()) token_dir = *roaming / "orvakin";
  return HandoffLocations{runtime / "zandrel-inject.json", token_dir / "zandrel-inject-token"};
}

std::optional<std::string> usable_token(const std::optional<std::string>& candidate) {
  if (!candidate) return std::nullopt;
  const std::string& s = *candidate;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  // The length counts after trimming: two spaces, 16 letters and a line feed give b = 2 and e =
  // 18, just long enough. White space inside the token is kept and counted.
  if (e - b < 16) return std::nullopt;
  return s.substr(b, e - b);
}

std::string handoff_message(std::string_view token, std::string_view text, std::chrono::system_clock::time_point at) {
  json::Writer w;
  w.begin_object();
  w.key("nonce").string(token);
  w.key("text").string(text);
  w.key("timestamp").string(time::rfc3339_utc(at));
  w.end_object();
  return std::move(w).str();
}

Result<fs::path> write_handoff_file(std::string_view text, const HandoffLocations& where, Clock& clock,
                                    const HandoffOptions& options) {
  const fs::path& target = where.handoff_file;
  auto token = shared_token(where.token_file);
  if (!token) {
    log::info(kLog, "Skipping Zandrel IPC file because no shared injection token was available: {}", token.error().text());
    return fail(Error(fmt::format("Skipping Zandrel IPC file because no shared injection token was available: {}",
                                  token.error().text()),
                      ErrorKind::Io));
  }
  const std::string body = handoff_message(*token, text, clock.wall_now());

  // The temporary file lies in the target's folder, so the rename stays within one file system.
  // For inject.json the name becomes inject.json, a dot, 32 random hex digits and .tmp, which
  // keeps simultaneous writers apart.
  fs::path temp = target;
  temp.replace_extension("json");
  temp += "." + simple_uuid() + ".tmp";

  if (auto made = prepare_dir(target.parent_path()); !made)
    return fail(logged(fmt::format("Failed to prepare Zandrel IPC directory: {}", made.error().text())));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(logged(fmt::format("Failed to create Zandrel IPC temp file: {}", os_error_text(errno))));
  (void)fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(logged(fmt::format("Failed to write Zandrel IPC temp file: {}", os_error_text(err))));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so the final name is not given to content that has yet to reach the
  // disk.
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return fail(logged(fmt::format("Failed to sync Zandrel IPC temp file: {}", os_error_text(err))));
  }
  close(fd);

  // Gives 0 or an errno value; a replacement in options.rename must do the same, since the result
  // is compared with 0 and turned into error text.
  const auto do_rename = [&]() -> int {
    if (options.rename) return options.rename(temp, target);
    return std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  };
  int err = do_rename();
  if (err == 0) {
    log::info(kLog, "Wrote Zandrel IPC file: {}", target.string());
    return target;
  }
  log::info(kLog, "Zandrel IPC final rename needed replacement fallback: {}", os_error_text(err));
  int last = err;
  // Each round deletes the target and renames again; a target already gone (ENOENT) counts as
  // deleted. If the delete fails, the round ends with a pause, except in the last, which tries the
  // rename regardless. The defaults give three rounds and two pauses, 50 ms in all, after the
  // first rename. Between delete and rename a reader may find no file. With finalize_attempts at 0
  // the loop is skipped and the first rename's error is reported.
  for (int attempt = 1; attempt <= options.finalize_attempts; ++attempt) {
    const bool final_attempt = attempt == options.finalize_attempts;
    if (unlink(target.c_str()) != 0 && errno != ENOENT) {
      last = errno;
      if (!final_attempt) {
        clock.sleep_for(options.retry);
        continue;
      }
    }
    err = do_rename();
    if (err == 0) {
      log::info(kLog, "Wrote Zandrel IPC file: {}", target.string());
      return target;
    }
    last = err;
    if (!final_attempt) clock.sleep_for(options.retry);
  }
  (void)unlink(temp.c_str());
  return fail(logged(fmt::format("Failed to finalize Zandrel IPC file: {}", os_error_text(last))));
}

// A failure to name the locations is logged here, because the other overload, which logs its own
// errors, is then not reached.
Result<fs::path> write_handoff_file(std::string_view text, Clock& clock) {
  auto where = handoff_locations();
  if (!where) return fail(logged(fmt::format("Failed to prepare Zandrel IPC directory: {}", where.error().text())));
  return write_handoff_file(text, *where, clock);
}

}  // namespace zandrel::dictation
