/*
 * Carries calls from the pages to an Updater and turns its results into JSON replies. The public
 * methods do the cheap refusals at once and post the rest to a single thread, where each job
 * passes through `answer_guarded` into `run_check` or `run_download`. Those two share `found_`: a
 * check stores its result there and a later download takes it from there. `cancel_` is read at
 * every stage, so setting it refuses new calls, skips waiting jobs and breaks off a running
 * transfer.
 */
#include "shell/updater/updater_worker.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace zandrel::shell::updater {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::updater";
constexpr std::string_view kShuttingDown = "The updater is shutting down";

std::string error_json(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// RFC 9110 token characters.
bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  // The empty test is needed because `all_of` holds for an empty range and would let a header
  // without a name through.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// A CR or LF would end the header line early and let the rest of the value pass as further
// headers. An empty value is accepted.
bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Runs `job` for one request; the request is answered even when the updater is going away or the job
// throws.
void answer_guarded(const std::atomic<bool>& cancel, const UpdaterWorker::Reply& reply,
                    const std::function<void()>& job) {
  // A job that was already queued when `stop` set the flag ends here with an error reply and
  // starts no transfer.
  if (cancel) return reply(false, error_json(kShuttingDown));
  try {
    job();
  } catch (const std::exception& e) {
    log::error(kLogTarget, "the updater failed: {}", e.what());
    reply(false, error_json(std::string("updater: panicked: ") + e.what()));
  } catch (...) {
    log::error(kLogTarget, "the updater failed");
    reply(false, error_json("updater: panicked"));
  }
}

}  // namespace

Result<http::Headers> headers_from_args(const json::Value& args) {
  http::Headers headers;
  // Arguments that are not an object count as "no headers"; only a `headers` entry of the wrong
  // shape is an error.
  if (!args.is_object()) return headers;
  const auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return headers;
  if (!it->is_array()) return fail("invalid `headers`: expected a list of [name, value] pairs", ErrorKind::Parse);
  for (const auto& pair : *it) {
    // The size is tested before the elements are indexed: `["Accept"]` is refused before `pair[1]`
    // is touched. One bad pair refuses the whole list.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return fail("invalid `headers`: expected a list of [name, value] pairs", ErrorKind::Parse);
    const auto& name = pair[0].get_ref<const std::string&>();
    const auto& value = pair[1].get_ref<const std::string&>();
    if (!is_token(name)) return fail("invalid `headers`: a header name is not a valid token", ErrorKind::Parse);
    if (!is_header_value(value))
      return fail("invalid `headers`: a header value holds a line break", ErrorKind::Parse);
    headers.emplace_back(name, value);
  }
  return headers;
}

// Target, address, signature and headers are left out of the answer. The download uses the stored
// Update, so nothing the page sends back can alter them.
std::string check_answer_json(const std::optional<Update>& update) {
  if (!update) return "null";
  json::Writer w;
  w.begin_object();
  w.key("version").string(update->version);
  w.key("currentVersion").string(update->current_version);
  w.key("date").opt_string(update->date);
  w.key("body").opt_string(update->body);
  w.end_object();
  return std::move(w).str();
}

std::string progress_json(const DownloadEvent& event) {
  json::Writer w;
  w.begin_object();
  w.key("event").string(event.kind == DownloadEvent::Kind::Started    ? "Started"
                        : event.kind == DownloadEvent::Kind::Progress ? "Progress"
                                                                      : "Finished");
  w.key("contentLength").opt_u64(event.content_length);
  w.key("chunkLength").u64(event.chunk_length);
  w.end_object();
  return std::move(w).str();
}

UpdaterWorker::UpdaterWorker(std::unique_ptr<Updater> updater)
    : updater_(std::move(updater)), thread_("updater", 1) {}

UpdaterWorker::~UpdaterWorker() { stop(); }

void UpdaterWorker::stop() {
  // The flag must be set before the shutdown: the shutdown waits for the running job, and a
  // transfer ends early only once it sees the flag.
  cancel_ = true;
  thread_.shutdown();
}

void UpdaterWorker::check(const json::Value& args, Reply reply) {
  // This refusal and the one for bad headers are sent on the calling thread, before `check`
  // returns.
  if (cancel_) return reply(false, error_json(kShuttingDown));
  auto headers = headers_from_args(args);
  if (!headers) return reply(false, error_json(headers.error().text()));
  // The job outlives this call, so it owns the headers and the reply. It may hold a plain `this`
  // because the destructor stops the thread before any member goes.
  thread_.post([this, headers = std::move(*headers), reply = std::move(reply)] {
    answer_guarded(cancel_, reply, [&] { run_check(headers, reply); });
  });
}

void UpdaterWorker::run_check(const http::Headers& headers, const Reply& reply) {
  auto found = updater_->check(headers, &cancel_);
  if (!found) {
    log::warn(kLogTarget, "update check failed: {}", found.error().text());
    return reply(false, error_json(found.error().text()));
  }
  {
    std::lock_guard lock(mutex_);
    // An empty result is stored too, so a check that finds nothing clears an earlier update. A
    // failed check has returned above and leaves the earlier one in place.
    found_ = *found;
  }
  // The reply comes after the store, so a page that starts the download on this answer finds the
  // update, and after the lock is released, so the callback does not run under it.
  reply(true, check_answer_json(*found));
}

void UpdaterWorker::download_and_install(Progress progress, Reply reply) {
  if (cancel_) return reply(false, error_json(kShuttingDown));
  thread_.post([this, progress = std::move(progress), reply = std::move(reply)] {
    answer_guarded(cancel_, reply, [&] { run_download(progress, reply); });
  });
}

void UpdaterWorker::run_download(const Progress& progress, const Reply& reply) {
  std::optional<Update> update;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so that the mutex is not held for the length of the transfer.
    update = found_;
  }
  if (!update) return reply(false, error_json("No update to install: check for updates first"));
  const auto on_event = [&](const DownloadEvent& event) {
    if (progress) progress(progress_json(event));
  };
  auto done = updater_->download_and_install(*update, on_event, &cancel_);
  if (!done) return reply(false, error_json(done.error().text()));
  reply(true, "null");
}

Result<std::shared_ptr<UpdaterWorker>> make_updater_worker(const http::Network& network, UpdaterSettings settings) {
  // A client or key that cannot be set up fails here, so a worker is only made around a complete
  // Updater.
  ZN_TRY_ASSIGN(auto client, make_update_client(network));
  ZN_TRY_ASSIGN(auto updater, Updater::create(std::move(settings), std::move(client)));
  return std::make_shared<UpdaterWorker>(std::move(updater));
}

}  // namespace zandrel::shell::updater
