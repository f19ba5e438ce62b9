#pragma once
// The updater as the pages call it through the bridge: `updater.check` and
// `updater.download_and_install`, run one at a time on the updater's own thread, answered in the
// bridge's JSON forms.
//
// - check: `args.headers` is absent, null, or a list of [name, value] text pairs, sent with the
//   manifest request. A name must be an HTTP token and a value must hold no line break or NUL; other
//   headers are refused before anything is sent. Answers null when this version is current, else
//   {"version","currentVersion","date","body"} (date and body null when the manifest has none), and
//   keeps that update for the next download.
// - download_and_install: downloads, verifies and installs the update the last check found (an error
//   when none was found), sending each DownloadEvent to `progress` as
//   {"event":"Started"|"Progress"|"Finished","contentLength":n|null,"chunkLength":n}.
//
// Replies and progress come from the updater's thread. `stop` (and destruction) cancels the running
// transfer and waits for the thread; requests still queued, and later ones, are answered with an error.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "http/client.hpp"
#include "shell/updater/updater.hpp"

namespace zandrel::shell::updater {

// The `headers` argument of `updater.check`.
Result<http::Headers> headers_from_args(const json::Value& args);
// The answer of `updater.check`.
std::string check_answer_json(const std::optional<Update>& update);
// The payload of one `shell://updater-progress` event.
std::string progress_json(const DownloadEvent& event);

class UpdaterWorker {
 public:
  using Reply = std::function<void(bool ok, std::string json)>;
  using Progress = std::function<void(std::string payload_json)>;

  explicit UpdaterWorker(std::unique_ptr<Updater> updater);
  ~UpdaterWorker();
  UpdaterWorker(const UpdaterWorker&) = delete;
  UpdaterWorker& operator=(const UpdaterWorker&) = delete;

  // Ends the work: after it returns no reply or progress is sent any more. Idempotent.
  void stop();

  void check(const json::Value& args, Reply reply);
  void download_and_install(Progress progress, Reply reply);

 private:
  void run_check(const http::Headers& headers, const Reply& reply);
  void run_download(const Progress& progress, const Reply& reply);

  std::unique_ptr<Updater> updater_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::optional<Update> found_;  // guarded by mutex_
  ThreadPool thread_;            // last: joined before the rest goes
};

// The worker of the application: an updater with `settings` over an HTTP client of `network`.
Result<std::shared_ptr<UpdaterWorker>> make_updater_worker(const http::Network& network, UpdaterSettings settings = {});

}  // namespace zandrel::shell::updater
