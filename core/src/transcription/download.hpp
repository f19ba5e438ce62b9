#pragma once
// Model downloads: each file is fetched from the model host into a temporary file beside its final
// name, hashed while it streams, checked for size and SHA-256, and only then renamed into place. A
// file is tried three times with back-off (2 s, then 4 s); a model whose download failed recently is
// refused for 60 s; a body that delivers nothing for 60 s counts as stalled; a body that grows past
// the expected size is cut off. Log target `zandrel_desktop_lib::transcription::models`.
//
// The transport is behind `DownloadTransport` (the shared HTTP client here) so tests can also script
// one. All of
// this blocks its thread: run it on a task-pool thread, never on the event loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "http/client.hpp"
#include "transcription/models.hpp"

namespace zandrel::transcription {

// Every limit of a download, with the shipped values; tests shorten them.
struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{7'200'000};  // one file, body included
  std::chrono::milliseconds stall_limit{60'000};       // without a new body chunk
  std::chrono::milliseconds cooldown{60'000};          // after a model's download failed
  int attempts = 3;                                    // per file; waits of 2^n s after attempt n
  std::chrono::milliseconds progress_interval{100};    // between download-progress events
  std::chrono::milliseconds stat_retry_delay{250};
  std::string user_agent = "Zandrel/0.1 (model download)";
};

// (bytes so far, total bytes).
using Progress = std::pair<std::uint64_t, std::uint64_t>;

// A bounded channel of progress messages between a download and its forwarder. A sender waits while
// it is full; a message sent after the receiver went away is dropped.
class ProgressChannel {
 public:
  explicit ProgressChannel(std::size_t capacity = 100) : capacity_(capacity) {}
  // False when the receiver has gone.
  bool send(Progress p);
  // Waits for the next message; none once the sender closed and everything was received.
  std::optional<Progress> recv();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Progress> queue_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// What the final response announced before its body.
struct FetchHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  // The file's SHA-256 as the host announced it (X-Linked-Etag), lower-case hex, when it did.
  std::optional<std::string> announced_sha256;
};

struct FetchError {
  enum class Kind { Connect, Body, Stalled, Aborted } kind;
  std::string text;  // the client's wording
};

class DownloadTransport {
 public:
  virtual ~DownloadTransport() = default;
  // One GET, following redirects. `on_head` sees the final response's head before any body byte;
  // `on_chunk` each body chunk in order. Either returning false stops the transfer (Aborted).
  virtual Result<void, FetchError> get(const std::string& url, const DownloadSettings& settings,
                                              const std::function<bool(const FetchHead&)>& on_head,
                                              const std::function<bool(std::string_view)>& on_chunk) = 0;
};

// The transport over an HTTP client of `network` (no application headers, no reports, no breadcrumbs).
Result<std::unique_ptr<DownloadTransport>> download_client(const http::Network& network);

// Where a download gets its client, its clock (back-off waits, cooldowns) and its limits.
struct DownloadContext {
  Clock& clock = SystemClock::instance();
  DownloadSettings settings{};
  http::Network network{};  // the application's; the client comes from it unless `make_client` is set
  std::function<Result<std::unique_ptr<DownloadTransport>>()> make_client;
};

// The installed path (the ggml file or the bundle folder), or the user-facing error text.
Result<std::filesystem::path> download(const ModelManager& manager, LocalModel model, ProgressChannel* progress,
                                       const DownloadContext& ctx);

// One attempt at one file into `temp_path`. On success the file is complete, its size at least the
// floor and its digest equal to `expected_digest` (or, when that is empty, to the digest the host
// announced); returns the digest the host announced, if any. The error's kind tells what failed: Parse
// for a file refused by its size or digest, StorageFull (disk full) or Io for a temporary file that could
// not be made or written, Cancelled for a dropped transfer, Unavailable for a host that could not be
// reached ("Failed to connect to model server: …": no route, DNS, refused, a connect time-out) or a
// transfer cut short, Timeout for a stalled body, Other for an answer of the host that is not the file
// ("The model host answered 404 Not Found for ggml-base.en.bin").
Result<std::optional<std::string>> download_file(DownloadTransport& client, const std::string& url,
                                                 const std::filesystem::path& temp_path, std::uint64_t expected_bytes,
                                                 std::string_view expected_digest, std::string_view display_name,
                                                 std::uint64_t start, std::uint64_t total, ProgressChannel* progress,
                                                 const DownloadContext& ctx);

// `final` with its last extension replaced by "tmp-{pid}-{n}" (n: a process-wide counter).
std::filesystem::path temp_file_path(const std::filesystem::path& final_path);

// The failure record: per model key ("ggml-base.en.bin", "parakeet-tdt-0.6b-v3-int8").
std::optional<std::chrono::nanoseconds> download_cooldown_remaining(std::string_view key, const Clock& clock,
                                                                    std::chrono::nanoseconds cooldown);
void record_download_failure(std::string_view key, const Clock& clock);
void clear_download_failure(std::string_view key);

// The payload of `download-progress`: {"downloaded":…,"total":…,"percent":…}.
std::string download_progress_json(std::uint64_t downloaded, std::uint64_t total);

// The standard reason phrase of an HTTP status ("Not Found"), empty when unknown.
std::string_view reason_phrase(long status);

}  // namespace zandrel::transcription
