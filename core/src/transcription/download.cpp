/*
 * Fetches speech-model files and puts them in place, with retries, progress messages and a pause
 * after failures. download() checks the cooldown and handles a single file or a bundle;
 * fetch_with_retries() runs the attempts; download_file() streams one response through two
 * callbacks into a temporary file while hashing it; finalize() renames the checked result. Errors
 * travel up with a kind, which steers the retries and the final wording. The failure map behind
 * its mutex and the counter for temporary names are shared by the whole process. ProgressChannel
 * is the bounded queue that carries byte counts to a reader.
 */
#include "transcription/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>

#include "base/json.hpp"
#include "base/locks.hpp"
#include "base/log.hpp"
#include "platform/files.hpp"
#include "storage/io.hpp"
#include "transcription/sha256.hpp"

namespace zandrel::transcription {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::transcription::models";

// Maps a model key to the time of its last failed download. It lives in memory only, so a restart
// forgets the cooldowns. std::less<> lets find() take a string_view without building a string.
PoisonableMutex<std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>>& failures() {
  static PoisonableMutex<std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>> map;
  return map;
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// A local file that could not be made or written: a full disk is told apart from the rest.
ErrorKind file_error_kind(int err) { return err == ENOSPC || err == EDQUOT ? ErrorKind::StorageFull : ErrorKind::Io; }

}  // namespace

bool ProgressChannel::send(Progress p) {
  std::unique_lock lock(mutex_);
  // The closed flag belongs in the condition: without it a download waiting on a full queue would
  // hang once its reader had gone. One condition variable serves both sides, which is why each
  // change wakes all waiters.
  cv_.wait(lock, [&] { return queue_.size() < capacity_ || receiver_closed_; });
  if (receiver_closed_) return false;
  queue_.push_back(p);
  cv_.notify_all();
  return true;
}

std::optional<Progress> ProgressChannel::recv() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  // An empty queue here means that the sender closed. Messages queued before the close are still
  // handed out first, so the last progress value is not lost.
  if (queue_.empty()) return std::nullopt;
  Progress p = queue_.front();
  queue_.pop_front();
  cv_.notify_all();
  return p;
}

void ProgressChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  cv_.notify_all();
}

void ProgressChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  // Pending messages have no reader any more, and the wake-up below releases a send() that is
  // blocked on a full queue, which then returns false.
  queue_.clear();
  cv_.notify_all();
}

// Turns "ggml-base.en.bin" into "ggml-base.en.tmp-{pid}-0" in the same folder, so that the later
// rename stays within one file system. The process id and the counter keep parallel downloads from
// writing to the same file.
fs::path temp_file_path(const fs::path& final_path) {
  static std::atomic<std::uint64_t> counter{0};
  fs::path p = final_path;
  p.replace_extension(fmt::format("tmp-{}-{}", ::getpid(), counter.fetch_add(1)));
  return p;
}

std::optional<std::chrono::nanoseconds> download_cooldown_remaining(std::string_view key, const Clock& clock,
                                                                    std::chrono::nanoseconds cooldown) {
  auto guard = failures().lock();
  // A poisoned map counts as empty here and is left alone by the two functions below, so downloads
  // then go ahead without a cooldown.
  if (failures().is_poisoned()) return std::nullopt;
  auto it = guard->find(key);
  if (it == guard->end()) return std::nullopt;
  const auto elapsed = clock.now() - it->second;
  // With a cooldown of 60 s, a failure 20 s ago leaves 40 s, and at exactly 60 s the model is free
  // again. The old entry stays until a success clears it or a new failure overwrites it.
  if (elapsed >= cooldown) return std::nullopt;
  return cooldown - elapsed;
}

void record_download_failure(std::string_view key, const Clock& clock) {
  auto guard = failures().lock();
  if (failures().is_poisoned()) return;
  (*guard)[std::string(key)] = clock.now();
}

void clear_download_failure(std::string_view key) {
  auto guard = failures().lock();
  if (failures().is_poisoned()) return;
  auto it = guard->find(key);
  if (it != guard->end()) guard->erase(it);
}

std::string download_progress_json(std::uint64_t downloaded, std::uint64_t total) {
  // A total of zero gives 0 percent instead of a division by zero; 50 of 200 gives 25.
  const float percent =
      total == 0 ? 0.0F : static_cast<float>(downloaded) / static_cast<float>(total) * 100.0F;
  json::Writer w;
  w.begin_object().key("downloaded").u64(downloaded).key("total").u64(total).key("percent").f32(percent).end_object();
  return std::move(w).str();
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

Result<std::optional<std::string>> download_file(DownloadTransport& client, const std::string& url,
                                                 const fs::path& temp_path, std::uint64_t expected_bytes,
                                                 std::string_view expected_digest, std::string_view display_name,
                                                 std::uint64_t start, std::uint64_t total, ProgressChannel* progress,
                                                 const DownloadContext& ctx) {
  // The least size accepted for this file, tested against the advertised length before the
  // transfer and against the size on disk after it.
  const std::uint64_t floor = size_floor(expected_bytes);
  // The callbacks can only answer true or false, so they leave the reason here. An aborted
  // transfer with nothing set here was stopped from elsewhere and is reported as cancelled.
  std::optional<Error> failure;  // set by a callback that stops the transfer
  std::optional<FetchHead> head;
  platform::UniqueFd fd;
  std::uint64_t received = 0;
  Sha256 hash;

  auto on_head = [&](const FetchHead& h) {
    head = h;
    if (h.status < 200 || h.status > 299) {
      // The host was reached and said no: its answer, not the network, is what went wrong.
      const auto reason = reason_phrase(h.status);
      failure = reason.empty() ? fmt::format("The model host answered HTTP {} for {}", h.status, display_name)
                               : fmt::format("The model host answered {} {} for {}", h.status, reason, display_name);
      return false;
    }
    // An advertised length outside the range from floor to expected_bytes is refused before the
    // temporary file is created or a body byte is read. A missing length passes, and the later
    // checks decide.
    if (h.content_length && *h.content_length < floor) {
      failure = Error(fmt::format("server advertised only {} bytes for {} (expected ~{}); refusing truncated download",
                                  *h.content_length, display_name, expected_bytes),
                      ErrorKind::Parse);
      return false;
    }
    if (h.content_length && *h.content_length > expected_bytes) {
      failure = Error(fmt::format("server advertised {} bytes for {} (expected ~{}); refusing oversized download",
                                  *h.content_length, display_name, expected_bytes),
                      ErrorKind::Parse);
      return false;
    }
    // O_TRUNC makes the file start empty, so its contents match the hash, which also starts anew
    // with each call.
    auto opened = platform::open_fd(temp_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opened) {
      failure = Error(fmt::format("Cannot create temporary file {}: {}. Check disk space and permissions.",
                                  quoted(temp_path), os_error(opened.error())),
                      file_error_kind(opened.error()));
      return false;
    }
    fd = std::move(*opened);
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    // Needed even after the check in on_head, since a response may come without a length. The test
    // precedes the write: with 100 bytes expected and 90 received, a chunk of 20 is refused whole
    // and the file stays at 90.
    if (received + chunk.size() > expected_bytes) {
      failure = Error(fmt::format("received more than the expected {} bytes for {}; refusing oversized download",
                                  expected_bytes, display_name),
                      ErrorKind::Parse);
      return false;
    }
    hash.update(chunk);
    if (auto written = platform::write_all(fd.get(), chunk); !written) {
      failure = Error(fmt::format("Failed to write model data: {}. Check available disk space.", os_error(written.error())),
                      file_error_kind(written.error()));
      return false;
    }
    received += chunk.size();
    // start is the number of bytes of earlier files, so a bundle shows one continuous count; a
    // retry falls back to start. A full channel holds up the transfer here, while a reader that
    // has gone does not stop it.
    if (progress != nullptr) (void)progress->send({start + received, total});
    return true;
  };

  auto fetched = client.get(url, ctx.settings, on_head, on_chunk);
  // Read before the close, because the descriptor is the only record of whether on_head got as far
  // as creating the file.
  const bool opened = fd.valid();
  (void)fd.close();
  if (!fetched) {
    switch (fetched.error().kind) {
      case FetchError::Kind::Aborted:
        // Stopped by none of ours: the transfer was dropped (the application quits).
        if (!failure) return fail(std::string("download cancelled"), ErrorKind::Cancelled);
        return fail(*failure);
      case FetchError::Kind::Stalled:
        return fail(fmt::format("download stalled: no data received for {}s",
                                std::chrono::duration_cast<std::chrono::seconds>(ctx.settings.stall_limit).count()),
                    ErrorKind::Timeout);
      case FetchError::Kind::Body:
        return fail(fmt::format("download interrupted: {}", fetched.error().text), ErrorKind::Unavailable);
      case FetchError::Kind::Connect:
        return fail(fmt::format("Failed to connect to model server: {}. Check your internet connection.",
                                fetched.error().text),
                    ErrorKind::Unavailable);
    }
  }
  // The file is created all the same so that the stat below finds something, and the empty
  // download is judged by the size check instead of ending as a stat error.
  if (!opened) {
    // A success status with no body callback at all (an empty body): nothing was written.
    auto empty = platform::open_fd(temp_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!empty) {
      return fail(fmt::format("Cannot create temporary file {}: {}. Check disk space and permissions.",
                              quoted(temp_path), os_error(empty.error())),
                  file_error_kind(empty.error()));
    }
  }
  // Tested before the floor so that a transfer cut short is reported as Unavailable, which leads
  // to the network wording, and not as Parse, which blames the host's file.
  if (head && head->content_length && received != *head->content_length) {
    return fail(fmt::format("short read for {}: got {} of {} advertised bytes", display_name, received,
                            *head->content_length),
                ErrorKind::Unavailable);
  }

  std::error_code ec;
  std::uintmax_t size = 0;
  // Up to four stats with three waits between them: attempts 0 to 2 log and sleep, and a failure
  // at attempt 3 is final.
  for (int attempt = 0;; ++attempt) {
    size = fs::file_size(temp_path, ec);
    if (!ec) break;
    if (attempt == 3) return fail(fmt::format("Failed to stat downloaded file: {}", ec.message()), ErrorKind::Io);
    log::warn(kTarget, "stat of downloaded {} failed ({}); retry {}/{} in {}ms", display_name, ec.message(),
              attempt + 1, 3, ctx.settings.stat_retry_delay.count());
    ctx.clock.sleep_for(ctx.settings.stat_retry_delay);
  }
  if (size < floor) {
    return fail(fmt::format("downloaded {} bytes for {} is below minimum {} bytes (expected ~{})", size, display_name,
                            floor, expected_bytes),
                ErrorKind::Parse);
  }
  const std::string actual = hash.hex_digest();
  const std::optional<std::string> announced = head ? head->announced_sha256 : std::nullopt;
  // The catalogue's digest wins, and the announced one is used only when the catalogue has none.
  // The comparison is by text, so a catalogue digest must have the same letter case as
  // hex_digest() produces.
  const std::string expected = !expected_digest.empty() ? std::string(expected_digest) : announced.value_or("");
  if (expected.empty()) {
    log::info(kTarget, "No SHA-256 digest known for {}; accepted by size only", display_name);
  } else if (actual != expected) {
    return fail(fmt::format("SHA-256 mismatch for {} (expected {}, got {})", display_name, expected, actual),
                ErrorKind::Parse);
  }
  return announced;
}

namespace {

// Installs one verified temporary file; keeps the host's digest beside it when the catalogue has none.
Status finalize(const fs::path& temp, const fs::path& final_path, bool catalogue_has_digest,
                const std::optional<std::string>& announced) {
  std::error_code ec;
  // The rename replaces an existing file in one step, so a reader finds either the old model or
  // the complete new one.
  fs::rename(temp, final_path, ec);
  // download() recognises this error by the words "Failed to finalize" at its start; changing them
  // here means changing both tests there.
  if (ec) return fail(fmt::format("Failed to finalize model file: {}. Check filesystem permissions.", ec.message()));
  std::error_code ignored;
  if (!catalogue_has_digest && announced) {
    // The model is already in place at this point, so a digest that cannot be stored is only
    // logged and the download still succeeds.
    if (auto st = storage::io::write_atomic(digest_sidecar_path(final_path), *announced + "\n"); !st) {
      log::warn(kTarget, "Could not keep the announced digest of {}: {}", quoted(final_path), st.error().text());
    }
  } else {
    // Also reached when neither side has a digest. A sidecar left by an earlier file would
    // describe other contents, so it must go; a missing one is no error.
    fs::remove(digest_sidecar_path(final_path), ignored);
  }
  mark_verified(final_path);
  return ok();
}

// Three attempts at one file. On success the file is installed at `final_path`.
Status fetch_with_retries(DownloadTransport& client, const Catalogue& catalogue, const CatalogueEntry& entry,
                          const ModelFile& file, const fs::path& final_path, std::uint64_t start, std::uint64_t total,
                          ProgressChannel* progress, const DownloadContext& ctx, std::optional<Error>& last_error) {
  const fs::path temp = temp_file_path(final_path);
  const std::string url = catalogue.url(entry, file);
  std::error_code ignored;
  // All attempts share one temporary name, and the file is removed before and after each failed
  // try, so nothing is resumed. With attempts below 1 the loop is skipped and last_error stays
  // unset.
  for (int attempt = 1; attempt <= ctx.settings.attempts; ++attempt) {
    fs::remove(temp, ignored);
    auto got = download_file(client, url, temp, file.bytes, file.sha256, file.name, start, total, progress, ctx);
    // The result of finalize() is returned as it is, so a failed rename is not followed by another
    // download.
    if (got) return finalize(temp, final_path, !file.sha256.empty(), *got);
    fs::remove(temp, ignored);
    // A dropped transfer is no failure of the host: nothing to try again or wait for.
    if (got.error().is(ErrorKind::Cancelled)) return fail(got.error());
    log::warn(kTarget, "Model download attempt {}/{} for {} failed: {}", attempt, ctx.settings.attempts, file.name,
              got.error().text());
    // Carries the real cause to the caller, since the error returned after the loop only says that
    // the attempts ran out.
    last_error = got.error();
    // The wait doubles: 2 s after attempt 1 and 4 s after attempt 2. The last attempt has no wait,
    // as nothing follows it.
    if (attempt < ctx.settings.attempts) ctx.clock.sleep_for(std::chrono::seconds(1LL << attempt));
  }
  fs::remove(temp, ignored);
  return fail(std::string("attempts exhausted"));
}

std::string cooldown_text(std::string_view display, std::chrono::nanoseconds remaining) {
  // The cast cuts off fractions, so 59.9 s reads as 59; the lower bound turns the last 0.4 s into
  // 1 rather than 0.
  const auto secs = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
  return fmt::format("The {} speech model failed to download recently. Please wait about {} seconds and try again.",
                     display, secs);
}

// The network wording only for what the network did (no connection, a transfer cut short or stalled);
// an answer of the host that was not the file, a file that is not the one expected and a disk that
// took no more are said as such, as checking the connection would not help.
std::string exhausted_text(std::string_view display, int attempts, const std::optional<Error>& last_error, bool bundle) {
  const std::string_view other = bundle ? "" : " size";
  std::string next;
  // Without a recorded error the kind falls back to Unavailable, which shares the network text of
  // the default branch with Timeout.
  switch (last_error ? last_error->kind : ErrorKind::Unavailable) {
    case ErrorKind::StorageFull: next = "The disk is full — free up space and try again."; break;
    case ErrorKind::Io:
      next = "The model file could not be written — check the models folder's permissions and free space, then try again.";
      break;
    case ErrorKind::Parse:
      next = fmt::format("The model host did not send the expected file — try again later, or pick a different model{}.", other);
      break;
    case ErrorKind::Other:
      next = fmt::format("The model host did not serve the file — try again later, or pick a different model{}.", other);
      break;
    default:
      next = fmt::format(
          "This is usually a temporary network/CDN issue — please check your internet connection and try again later, or "
          "pick a different model{}.",
          other);
  }
  return fmt::format("Couldn't download the {} speech model after {} attempts ({}). {}", display, attempts,
                     last_error && !last_error->text().empty() ? last_error->text() : "unknown error", next);
}

}  // namespace

// A cooldown starts only when the attempts are used up. Errors from creating the folder or the
// client return earlier, so the user can try again at once after putting them right.
Result<fs::path> download(const ModelManager& manager, LocalModel model, ProgressChannel* progress,
                          const DownloadContext& ctx) {
  const Catalogue& catalogue = manager.catalogue();
  const CatalogueEntry& entry = catalogue.entry(model);
  const std::string display(model.display_name());
  std::error_code ec;

  if (model.is_whisper()) {
    // A Whisper entry is taken to have at least one file, as front() on an empty list is
    // undefined. Its name is also the cooldown key, so each size has a cooldown of its own.
    const ModelFile& file = entry.files.front();
    const fs::path final_path = manager.file_path(model.whisper_size());
    if (auto left = download_cooldown_remaining(file.name, ctx.clock, ctx.settings.cooldown)) {
      return fail(cooldown_text(display, *left));
    }
    log::info(kTarget, "Downloading {} from {}", file.name, catalogue.url(entry, file));
    fs::create_directories(manager.models_dir(), ec);
    if (ec) {
      return fail(fmt::format("Cannot create models directory {}: {}. Check filesystem permissions.",
                              quoted(manager.models_dir()), ec.message()));
    }
    ZN_TRY_ASSIGN(auto client, ctx.make_client ? ctx.make_client() : download_client(ctx.network));
    std::optional<Error> last_error;
    auto st = fetch_with_retries(*client, catalogue, entry, file, final_path, 0, file.bytes, progress, ctx, last_error);
    if (!st) {
      // A failed rename or a cancelled transfer says nothing about the host, so it keeps its own
      // text and starts no cooldown.
      if (st.error().text().rfind("Failed to finalize", 0) == 0 || st.error().is(ErrorKind::Cancelled)) return fail(st.error());
      record_download_failure(file.name, ctx.clock);
      return fail(exhausted_text(display, ctx.settings.attempts, last_error, false));
    }
    clear_download_failure(file.name);
    log::info(kTarget, "Model downloaded successfully to {}", quoted(final_path));
    return final_path;
  }

  // One key stands for the whole bundle: a failure of one file holds back all of them.
  const std::string key(kParakeetFolder);
  if (auto left = download_cooldown_remaining(key, ctx.clock, ctx.settings.cooldown)) {
    return fail(cooldown_text(display, *left));
  }
  const fs::path folder = manager.model_path(model);
  fs::create_directories(folder, ec);
  if (ec) {
    return fail(fmt::format("Cannot create model directory {}: {}. Check filesystem permissions.", quoted(folder),
                            ec.message()));
  }
  ZN_TRY_ASSIGN(auto client, ctx.make_client ? ctx.make_client() : download_client(ctx.network));
  std::uint64_t count = 0;
  const std::uint64_t total = entry.total_bytes();
  for (const ModelFile& file : entry.files) {
    const fs::path final_path = folder / file.name;
    // Files that already pass are skipped, so a call after a failure goes on with what is left.
    // With files of 10, 30 and 60 bytes and the first one present, progress starts at 10 of 100
    // and the second file counts on from there.
    if (verify_model_file(final_path, file.bytes, file.sha256, file.name)) {
      count += file.bytes;
      if (progress != nullptr) (void)progress->send({count, total});
      continue;
    }
    log::info(kTarget, "Downloading {} from {}", file.name, catalogue.url(entry, file));
    std::optional<Error> last_error;
    auto st = fetch_with_retries(*client, catalogue, entry, file, final_path, count, total, progress, ctx, last_error);
    if (!st) {
      if (st.error().text().rfind("Failed to finalize", 0) == 0 || st.error().is(ErrorKind::Cancelled)) return fail(st.error());
      record_download_failure(key, ctx.clock);
      return fail(exhausted_text(display, ctx.settings.attempts, last_error, true));
    }
    // Adds the catalogue size, not the bytes received, because an accepted file may be smaller;
    // the count therefore still ends exactly at total.
    count += file.bytes;
  }
  // Reached only when each file has passed or been installed; files installed before a failure
  // stay in the folder for the next call.
  clear_download_failure(key);
  log::info(kTarget, "Model bundle downloaded successfully to {}", quoted(folder));
  return folder;
}

}  // namespace zandrel::transcription
