/*
 * Locates, checks, migrates and deletes the speech model files in one models folder. A full check
 * needs a file to reach its size floor and to match a SHA-256 digest, taken from the catalogue or
 * else from a side file; with neither digest, size alone decides. Files that pass are remembered
 * in a process-wide cache by path, size and modification time, so unchanged files are not hashed
 * again. Creating a manager first prepares the folder: files are moved in from the roaming
 * location, then stale temporary files are swept. Model resolution relies on the full check, while
 * is_downloaded looks at sizes only.
 */
#include "transcription/models.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "transcription/sha256.hpp"

namespace zandrel::transcription {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::transcription::models";
constexpr std::size_t kHashChunk = 1 << 20;

// Stands for a file's content in the cache. Both fields must match, so replacing a file with
// another of equal size still forces a new check through the changed modification time.
struct Stamp {
  std::uintmax_t size;
  fs::file_time_type mtime;
  bool operator==(const Stamp&) const = default;
};

// Built on first use and shared by all ModelManager copies in the process, which is why it has its
// own lock. Nothing is kept on disk, so the first check after a start hashes again.
PoisonableMutex<std::map<fs::path, Stamp>>& verified_cache() {
  static PoisonableMutex<std::map<fs::path, Stamp>> cache;
  return cache;
}

bool cache_matches(const fs::path& path, const Stamp& stamp) {
  auto guard = verified_cache().lock();
  // A poisoned cache counts as a miss, which costs a new hash but does not let a doubtful entry
  // pass a file.
  if (verified_cache().is_poisoned()) return false;
  auto it = guard->find(path);
  return it != guard->end() && it->second == stamp;
}

void cache_store(const fs::path& path, const Stamp& stamp) {
  auto guard = verified_cache().lock();
  if (verified_cache().is_poisoned()) return;
  (*guard)[path] = stamp;
}

// Takes exactly 64 lower-case hex digits, the text form of 32 bytes. Anything else, upper case
// included, makes stored_digest act as if no digest were kept.
bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The digest a host announced for `file` at download, when one is kept beside it.
std::optional<std::string> stored_digest(const fs::path& file) {
  std::ifstream in(digest_sidecar_path(file));
  std::string digest;
  if (!(in >> digest) || !is_hex_digest(digest)) return std::nullopt;
  return digest;
}

bool present_with_floor(const fs::path& path, std::uint64_t expected) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The error test must come first: on failure file_size returns the largest possible value, which
  // would pass any floor.
  return !ec && size >= size_floor(expected);
}

// Moves the top-level files of `legacy` one by one; a file that fails stays where it is and the
// rest continue. The folder itself is removed only when nothing failed and it is empty.
void migrate_legacy(const fs::path& legacy, const fs::path& models_dir) {
  std::error_code ec;
  fs::directory_iterator it(legacy, ec);
  if (ec) {
    log::warn(kTarget, "model migration: cannot read legacy dir {}: {} — leaving in place", quoted(legacy), ec.message());
    return;
  }
  unsigned moved = 0;
  unsigned failed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    const fs::directory_entry& entry = *it;
    // is_regular_file follows links, so links need a test of their own to be left out. Subfolders
    // are skipped as well.
    if (!entry.is_regular_file(e) || entry.is_symlink(e) || !entry.path().has_filename()) continue;
    const fs::path src = entry.path();
    const fs::path dst = models_dir / src.filename();
    // The file already in the new folder wins and the legacy one is deleted; this counts as
    // neither moved nor failed.
    if (fs::exists(dst, e)) {
      fs::remove(src, e);
      continue;
    }
    std::error_code rename_err;
    fs::rename(src, dst, rename_err);
    if (!rename_err) {
      ++moved;
      continue;
    }
    std::error_code copy_err;
    // A rename cannot cross file systems, so the fallback is to copy and then delete the source.
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, copy_err);
    if (copy_err) {
      ++failed;
      // A partial copy must not stay: the next start would find it under the target name and
      // delete the intact legacy file in its favour.
      fs::remove(dst, e);
      log::warn(kTarget,
                "model migration: rename and copy both failed for {} -> {} (rename: {}; copy: {}). Legacy file left in place.",
                quoted(src), quoted(dst), rename_err.message(), copy_err.message());
      continue;
    }
    std::error_code remove_err;
    fs::remove(src, remove_err);
    // Counted as moved even if the source cannot be deleted, since the copy is complete. The next
    // start finds the target present and tries the deletion again.
    ++moved;
    if (remove_err) {
      log::warn(kTarget, "model migration: copied {} -> {} but could not remove legacy file: {} (rename failed: {})",
                quoted(src), quoted(dst), remove_err.message(), rename_err.message());
    } else {
      log::info(kTarget, "model migration: copy-fallback succeeded for {} -> {} (rename failed: {})", quoted(src),
                quoted(dst), rename_err.message());
    }
  }
  if (moved > 0 || failed > 0) {
    log::info(kTarget, "model migration: moved {} file(s), {} failure(s), from {} to {}", moved, failed, quoted(legacy),
              quoted(models_dir));
  }
  if (failed == 0) {
    std::error_code e;
    if (fs::is_empty(legacy, e) && !e) fs::remove(legacy, e);
  }
}

}  // namespace

std::string quoted(const fs::path& p) { return debug::quoted(p.native()); }

fs::path digest_sidecar_path(const fs::path& file) {
  fs::path p = file;
  p += ".sha256";
  return p;
}

Result<std::string> sha256_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(std::error_code(errno, std::generic_category()).message(), ErrorKind::Io);
  Sha256 hash;
  std::vector<char> buf(kHashChunk);
  while (true) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) hash.update(buf.data(), n);
    // A short read means either the end or an error, and ferror tells which. A file of exactly
    // 2,097,152 bytes gives two full 1,048,576-byte reads and then one of 0 bytes that ends the
    // loop.
    if (n < buf.size()) {
      const bool err = std::ferror(f) != 0;
      // Saved before fclose, which may overwrite errno.
      const int saved = errno;
      std::fclose(f);
      if (err) return fail(std::error_code(saved, std::generic_category()).message(), ErrorKind::Io);
      break;
    }
  }
  return hash.hex_digest();
}

// Runs the cheap tests first: presence, size floor, cache, and only then the hash of the whole
// file. Failures are not cached, so a bad file is hashed again on each call.
Status verify_model_file(const fs::path& path, std::uint64_t expected_bytes, std::string_view expected_digest,
                         std::string_view display_name) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The time is asked for only when the size was read; otherwise a second call could replace the
  // error that explains the failure.
  const auto mtime = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
  if (ec) return fail(fmt::format("Model file is missing at {}: {}", quoted(path), ec.message()), ErrorKind::NotFound);
  const auto floor = size_floor(expected_bytes);
  if (size < floor) return fail(fmt::format("Model file {} bytes is below minimum {} bytes", size, floor));
  // Taken before hashing, so a file modified while it is being read no longer matches its cached
  // stamp at the next check.
  const Stamp stamp{size, mtime};
  if (cache_matches(path, stamp)) return ok();

  std::string expected(expected_digest);
  // The catalogue's digest takes precedence; the side file is read only when the catalogue has
  // none.
  if (expected.empty()) {
    if (auto announced = stored_digest(path)) {
      expected = *announced;
    } else {
      log::info(kTarget, "No SHA-256 digest known for {}; verified by size only", display_name);
      // A pass by size is cached too, so the log line is not repeated for an unchanged file.
      cache_store(path, stamp);
      return ok();
    }
  }
  ZN_TRY_ASSIGN(std::string actual, sha256_file(path));
  if (actual != expected) {
    return fail(fmt::format("Model SHA-256 mismatch for {} (expected {}, got {})", display_name, expected, actual));
  }
  cache_store(path, stamp);
  return ok();
}

// Checks nothing itself: the caller must already have confirmed the content. If the size or time
// cannot be read, nothing is stored and the next verification does the full work.
void mark_verified(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return;
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) return;
  cache_store(path, Stamp{size, mtime});
}

void clear_verified_cache_for_tests() {
  auto guard = verified_cache().lock();
  guard->clear();
  verified_cache().clear_poison();
}

namespace {

// Whether a temporary file's extension ("tmp-{pid}-{n}") names a writer that is no longer running.
bool writer_gone(std::string_view extension) {
  if (!extension.starts_with("tmp-")) return false;
  const std::string_view rest = extension.substr(4);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // The process id must fill the whole part before the dash: "tmp-4211-2" gives 4211, while
  // "tmp-42x-2" is refused. Zero and negative ids are refused because kill would address process
  // groups with them.
  if (error != std::errc{} || end != rest.data() + dash || pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 only tests for existence. ESRCH alone proves the writer is gone; a permission error
  // means that the process exists, so its file is kept.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// Looks at one folder without descending, and a folder that cannot be opened is silently skipped.
void remove_stale_temp_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    // Compares just three characters after the last dot, so both "model.tmp" and
    // "model.bin.tmp-4211-2" are candidates.
    if (name.compare(dot + 1, 3, "tmp") != 0) continue;
    std::error_code e;
    const auto mtime = fs::last_write_time(p, e);
    // Removes a file that is over 24 hours old or whose writer has ended. A one-hour-old file
    // stays while process 4211 runs and goes once it has ended; at 30 hours it goes either way. An
    // unreadable time counts as recent.
    if ((e || mtime >= cutoff) && !writer_gone(std::string_view(name).substr(dot + 1))) continue;
    fs::remove(p, e);
  }
}

Result<ModelManager> ModelManager::create(const ModelFolders& folders, std::shared_ptr<const Catalogue> catalogue) {
  if (!folders.local_data) return fail("Could not find local data directory", ErrorKind::NotFound);
  const fs::path models_dir = *folders.local_data / "zandrel" / "models";
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return fail(ec.message(), ErrorKind::Io);

  if (folders.roaming_data) {
    const fs::path legacy = *folders.roaming_data / "zandrel" / "models";
    std::error_code e;
    // Both locations can be the same folder. Migrating it onto itself would be destructive,
    // because each file would find its own name as the target and be deleted. The comparison of
    // path texts covers the case where equivalent fails.
    const bool same = fs::equivalent(legacy, models_dir, e) || legacy.lexically_normal() == models_dir.lexically_normal();
    if (!same && fs::is_directory(legacy, e)) migrate_legacy(legacy, models_dir);
  }
  log::info(kTarget, "Models directory: {}", quoted(models_dir));
  // Swept after the migration, so temporary files that came over from the legacy folder are
  // covered too.
  remove_stale_temp_files(models_dir);
  remove_stale_temp_files(models_dir / kParakeetFolder);
  return ModelManager(models_dir, std::move(catalogue));
}

// The result is a directory for a model with its own folder and a file otherwise, so callers must
// know which kind they hold.
fs::path ModelManager::model_path(LocalModel m) const {
  const auto& e = catalogue_->entry(m);
  if (!e.folder.empty()) return models_dir_ / e.folder;
  return models_dir_ / e.files.front().name;
}

fs::path ModelManager::file_path(WhisperModel m) const { return model_path(LocalModel::whisper(m)); }

bool ModelManager::is_downloaded(LocalModel m) const {
  const auto& e = catalogue_->entry(m);
  const fs::path base = e.folder.empty() ? models_dir_ : models_dir_ / e.folder;
  for (const auto& f : e.files) {
    if (!present_with_floor(base / f.name, f.bytes)) return false;
  }
  return true;
}

// Stops at the first bad file. Files that passed before it stay cached, so a retry after replacing
// the bad one does not hash them again.
Status ModelManager::verify_model(LocalModel m) const {
  if (m.is_whisper()) return verify_whisper_model(m.whisper_size());
  const auto& e = catalogue_->entry(m);
  for (const auto& f : e.files) {
    ZN_TRY(verify_model_file(models_dir_ / e.folder / f.name, f.bytes, f.sha256, f.name));
  }
  return ok();
}

Status ModelManager::verify_whisper_model(WhisperModel m) const {
  const auto& f = catalogue_->entry(LocalModel::whisper(m)).files.front();
  return verify_model_file(file_path(m), f.bytes, f.sha256, f.name);
}

std::optional<LocalModel> ModelManager::resolve_usable_model(std::string_view configured) const {
  // A name that does not parse is treated like a model that fails its check: the search moves on
  // to the fallbacks.
  if (auto m = LocalModel::parse(configured); m && verify_model(*m)) return m;
  static constexpr std::array<LocalModel, 7> kFallbackOrder = {
      LocalModel::whisper(WhisperModel::LargeV3), LocalModel::whisper(WhisperModel::DistilLargeV3),
      LocalModel::parakeet_v3(),                  LocalModel::whisper(WhisperModel::MediumEn),
      LocalModel::whisper(WhisperModel::SmallEn), LocalModel::whisper(WhisperModel::BaseEn),
      LocalModel::whisper(WhisperModel::TinyEn)};
  // The array order is the preference. With LargeV3 configured and BaseEn alone on disk, LargeV3
  // fails twice, four others fail, and BaseEn is returned sixth; absent files fail on the size
  // read, before any hashing.
  for (LocalModel m : kFallbackOrder) {
    if (verify_model(m)) return m;
  }
  return std::nullopt;
}

// Deleting a model that is not there succeeds. A model with its own folder loses the whole
// directory, including digest side files.
Status ModelManager::remove_model_files(LocalModel m) const {
  if (m.is_whisper()) return delete_model_file(m.whisper_size());
  const fs::path dir = model_path(m);
  std::error_code ec;
  (void)fs::symlink_status(dir, ec);
  if (ec || !fs::exists(fs::symlink_status(dir, ec))) return ok();
  fs::remove_all(dir, ec);
  if (ec) return fail(ec.message(), ErrorKind::Io);
  log::info(kTarget, "Deleted model bundle: {}", quoted(dir));
  return ok();
}

Status ModelManager::delete_model_file(WhisperModel m) const {
  const fs::path file = file_path(m);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is still found and
  // removed.
  if (!fs::exists(fs::symlink_status(file, ec))) return ok();
  fs::remove(file, ec);
  if (ec) return fail(ec.message(), ErrorKind::Io);
  // The host's digest kept beside the file goes with it.
  std::error_code ignored;
  // A digest left behind would be applied to the next file stored under this name if the catalogue
  // has none. Its absence is normal, so errors are dropped.
  fs::remove(digest_sidecar_path(file), ignored);
  log::info(kTarget, "Deleted model: {}", quoted(file));
  return ok();
}

}  // namespace zandrel::transcription
