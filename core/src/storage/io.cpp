#include "storage/io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/locks.hpp"
#include "base/log.hpp"
#include "base/time_format.hpp"
#include "base/utf8.hpp"
#include "observability/observability.hpp"
#include "platform/files.hpp"
#include "storage/io_testing.hpp"

namespace zandrel::storage::io {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::storage::io";
constexpr int kMaxAttempts = 3;
constexpr auto kRetryStep = std::chrono::milliseconds(25);
// How old a temporary file must be before it counts as left over when its writer cannot be told.
constexpr auto kStaleTempAge = std::chrono::minutes(5);

struct Unit {};
PoisonableMutex<Unit>& write_mutex() {
  static PoisonableMutex<Unit> m;
  return m;
}
std::atomic<std::uint64_t> g_counter{0};

// Seams; only tests change them, and only while no write runs.
std::mutex g_seam_mutex;
testing::FaultHook g_fault_hook;
testing::FailureReporter g_reporter;
std::atomic<Clock*> g_clock{nullptr};

Clock& clock() {
  Clock* c = g_clock.load();
  return c ? *c : SystemClock::instance();
}

int injected(testing::Step step, const fs::path& subject) {
  testing::FaultHook hook;
  {
    std::lock_guard lock(g_seam_mutex);
    hook = g_fault_hook;
  }
  return hook ? hook(step, subject) : 0;
}

void report_no_space(int code) {
  testing::FailureReporter reporter;
  {
    std::lock_guard lock(g_seam_mutex);
    reporter = g_reporter;
  }
  observability::Data data{{"os_error", json::Value(code)}};
  if (reporter) {
    reporter("storage.no_space", "storage", {}, std::move(data));
  } else {
    observability::report_ux_failure("storage.no_space", "storage", {}, std::move(data));
  }
}

// A file name part as UTF-8 text, or "data" when there is none or it is not UTF-8.
std::string name_or_data(const fs::path& name) {
  const std::string& s = name.native();
  if (s.empty() || s == "." || s == ".." || !utf8::is_valid(s)) return "data";
  return s;
}

void unlink_quietly(const fs::path& p) { ::unlink(p.c_str()); }

bool is_disk_full(int code) { return code == ENOSPC || code == EDQUOT; }

// ---- leftovers of interrupted writes ----

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct TempName {
  std::string_view target;  // the target's file name as written into the temporary's name
  std::string_view pid;
};

// Splits ".{target}.{pid}.{counter}.tmp"; none for any other name.
std::optional<TempName> split_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  const auto counter_dot = rest.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(rest.substr(counter_dot + 1))) return std::nullopt;
  rest = rest.substr(0, counter_dot);
  const auto pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0 || !all_digits(rest.substr(pid_dot + 1))) return std::nullopt;
  return TempName{rest.substr(0, pid_dot), rest.substr(pid_dot + 1)};
}

enum class WriterState { Running, Gone, Unknown };

WriterState writer_state(std::string_view pid_text) {
  pid_t pid = 0;
  auto [p, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec != std::errc() || p != pid_text.data() + pid_text.size() || pid <= 0) return WriterState::Unknown;
  // Our own writes run one at a time under the write mutex, which the caller holds: a file named with
  // our id is left over, by an earlier process that had the same id or by a removal that failed.
  if (pid == ::getpid()) return WriterState::Gone;
  if (::kill(pid, 0) == 0 || errno == EPERM) return WriterState::Running;
  return errno == ESRCH ? WriterState::Gone : WriterState::Unknown;
}

// Removes the temporaries in `folder` whose target name `only_target` names (every target when none)
// and whose writer is gone, or that are older than kStaleTempAge when the writer cannot be told.
// Runs under the write mutex; failures are ignored (the next write tries again).
void remove_stale_temps(const fs::path& folder, std::optional<std::string_view> only_target) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    auto temp = split_temp_name(name);
    if (!temp || (only_target && temp->target != *only_target)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bool stale = false;
    switch (writer_state(temp->pid)) {
      case WriterState::Running: break;
      case WriterState::Gone: stale = true; break;
      case WriterState::Unknown: {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        stale = clock().wall_now() - modified > kStaleTempAge;
        break;
      }
    }
    if (stale) unlink_quietly(it->path());
  }
}

Error invalid_path() { return Error("Invalid file path", ErrorKind::Other); }

struct AttemptError {
  Error error;
  int code = 0;  // errno when the error came from the system
};

std::unexpected<AttemptError> attempt_fail(int code) { return std::unexpected(AttemptError{os_error(code), code}); }

std::error_code create_folders(const fs::path& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  return ec;
}

std::expected<platform::UniqueFd, int> open_temp(const fs::path& temp) {
  // 0600: some of these files hold secrets; the folder they live in decides who may list them.
  return platform::open_fd(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// Flushes the folder so the rename itself survives a power cut. Failing here does not undo the write
// (the new content is already in place), so it is only logged.
void sync_folder(const fs::path& folder) {
  fs::path dir = folder.empty() ? fs::path(".") : folder;
  int code = injected(testing::Step::SyncFolder, dir);
  if (code == 0) {
    auto fd = platform::open_fd(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) {
      code = fd.error();
    } else if (::fsync(fd->get()) != 0 && errno != EINVAL) {
      code = errno;
    }
  }
  if (code != 0) log::warn(kTarget, "Failed to sync folder {}: {}", dir.string(), os_error_text(code));
}

std::expected<void, AttemptError> attempt(const fs::path& target, std::string_view content) {
  if (!target.has_relative_path() || !target.has_filename() || target.filename() == "." ||
      target.filename() == "..") {
    return std::unexpected(AttemptError{invalid_path(), 0});
  }
  const fs::path folder = target.parent_path();
  if (auto ec = create_folders(folder)) return std::unexpected(AttemptError{os_error(ec), ec.value()});

  remove_stale_temps(folder, name_or_data(target.filename()));

  const std::uint64_t counter = g_counter.fetch_add(1);
  const fs::path temp =
      folder / fmt::format(".{}.{}.{}.tmp", name_or_data(target.filename()), ::getpid(), counter);

  int code = injected(testing::Step::CreateTemp, temp);
  platform::UniqueFd fd;
  auto open_it = [&] {
    auto opened = open_temp(temp);
    if (opened) {
      fd = std::move(*opened);
    } else {
      code = opened.error();
    }
  };
  if (code == 0) open_it();
  if (code == ENOENT) {
    // The folder vanished between creating it and opening the file: create it once more.
    if (auto ec = create_folders(folder)) return std::unexpected(AttemptError{os_error(ec), ec.value()});
    code = injected(testing::Step::CreateTemp, temp);
    if (code == 0) open_it();
  }
  if (code != 0) return attempt_fail(code);

  auto abandon = [&](int err) {
    unlink_quietly(temp);
    (void)fd.close();
    return attempt_fail(err);
  };

  code = injected(testing::Step::Write, temp);
  if (code != 0) return abandon(code);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) {
      unlink_quietly(temp);
      (void)fd.close();
      return std::unexpected(AttemptError{Error("failed to write whole buffer", ErrorKind::Io), 0});
    }
    p += n;
    left -= static_cast<size_t>(n);
  }

  code = injected(testing::Step::Sync, temp);
  if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
  if (code != 0) return abandon(code);
  (void)fd.close();

  code = injected(testing::Step::Rename, target);
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    unlink_quietly(temp);
    return attempt_fail(code);
  }

  // An older writer swapped the target through "{stem}.bak"; such a leftover is stale now.
  fs::path swap_backup = target;
  swap_backup.replace_extension("bak");
  unlink_quietly(swap_backup);
  sync_folder(folder);
  return {};
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view content) {
  auto guard = write_mutex().lock();
  if (write_mutex().is_poisoned()) return fail("atomic write mutex poisoned", ErrorKind::Poisoned);

  Error last;
  for (int n = 1; n <= kMaxAttempts; ++n) {
    auto result = attempt(target, content);
    if (result) return ok();
    AttemptError& e = result.error();
    if (is_disk_full(e.code)) {
      report_no_space(e.code);
      return fail("STORAGE_FULL: " + e.error.message, ErrorKind::StorageFull);
    }
    if (!e.error.is(ErrorKind::NotFound)) return fail(std::move(e.error));
    if (auto ec = create_folders(target.parent_path())) return fail(os_error(ec));
    last = std::move(e.error);
    if (n < kMaxAttempts) clock().sleep_for(kRetryStep * n);
  }
  return fail(std::move(last));
}

fs::path corrupt_backup_path(const fs::path& damaged, std::chrono::system_clock::time_point when) {
  std::string stem = "data";
  if (damaged.has_filename() && damaged.filename() != "." && damaged.filename() != "..") {
    stem = name_or_data(damaged.stem());
  }
  return damaged.parent_path() /
         fmt::format("{}.corrupt-{}.json", stem, time::format_utc(when, "%Y%m%d%H%M%S"));
}

void backup_corrupted_file(const fs::path& damaged) {
  const fs::path backup = corrupt_backup_path(damaged, clock().wall_now());
  int code = injected(testing::Step::BackupRename, damaged);
  if (code == 0 && ::rename(damaged.c_str(), backup.c_str()) != 0) code = errno;
  if (code == 0) return;
  log::warn(kTarget, "Failed to backup corrupted file {} -> {}: {}. Removing file instead.", damaged.string(),
            backup.string(), os_error_text(code));
  unlink_quietly(damaged);
}

void remove_stale_temporaries(const fs::path& folder) {
  auto guard = write_mutex().lock();
  remove_stale_temps(folder, std::nullopt);
}

Result<std::string> read_file(const fs::path& path) {
  auto content = platform::read_file(path);
  if (!content) return fail(os_error(content.error()));
  return std::move(*content);
}

Result<bool> path_exists(const fs::path& path) {
  auto there = platform::file_exists(path);
  if (!there) return fail(os_error(there.error()));
  return *there;
}

namespace testing {

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(g_seam_mutex);
  g_fault_hook = std::move(hook);
}

void set_failure_reporter(FailureReporter reporter) {
  std::lock_guard lock(g_seam_mutex);
  g_reporter = std::move(reporter);
}

void set_clock(Clock* c) { g_clock.store(c); }

void clear_poison() { write_mutex().clear_poison(); }

std::uint64_t peek_counter() { return g_counter.load(); }

}  // namespace testing

}  // namespace zandrel::storage::io
