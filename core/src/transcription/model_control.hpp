#pragma once
// Command bodies of the speech engines and models: the bounded engine lock, engine load, install and
// release, model switching (`load_model`, `set_transcription_mode`, the start-up load), downloads with
// progress events, deletion and the model listing. Log target
// `zandrel_desktop_lib::commands::transcription` (the start-up load logs under `zandrel`).
//
// Every body blocks its calling thread while it waits: call them from the task pool, never from the
// event loop. File checks, model loads and engine releases run on `Runtime::blocking`. Errors are the
// texts the windows show.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "base/executor.hpp"
#include "base/result.hpp"
#include "transcription/backend.hpp"
#include "transcription/blocking.hpp"
#include "transcription/download.hpp"
#include "transcription/models.hpp"

namespace zandrel::transcription {

// Where the bodies put their work.
struct Runtime {
  Executor& tasks;     // detached tasks (the download progress forwarder)
  Executor& blocking;  // file checks, model loads, engine releases
  Clock& clock;        // engine-lock waits, download back-off and cooldowns, progress throttling
  http::Network network{};  // where downloads get their clients: the application's
};

// Time limits of a model switch, with the shipped values.
struct SwitchLimits {
  std::chrono::milliseconds verify{300'000};
  std::chrono::milliseconds load{300'000};
  std::chrono::nanoseconds engine_lock{zandrel::transcription::kEngineLockTimeout};
};

// The gate that lets one model switch (or deletion, or the start-up load) run at a time (shared state
// `switchGate`). Only ever tried, never waited for.
class ModelSwitchGate {
 public:
  class Permit {
   public:
    explicit Permit(ModelSwitchGate* g) : gate_(g) {}
    Permit(Permit&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (gate_ != nullptr) gate_->busy_.store(false);
    }

   private:
    ModelSwitchGate* gate_;
  };
  std::optional<Permit> try_acquire() {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Permit(this);
  }
  [[nodiscard]] bool busy() const { return busy_.load(); }

 private:
  std::atomic<bool> busy_{false};
};

// The settings the switching bodies read and write (the settings holder implements it).
class TranscriptionSettings {
 public:
  struct Snapshot {
    std::string mode = "local";  // "local" or "cloud"
    std::string model = "large-v3";
  };
  virtual ~TranscriptionSettings() = default;
  [[nodiscard]] virtual Snapshot snapshot() const = 0;
  // mode = local; when the stored model differs from `resolved_id`, logs "Configured local model '{}'
  // unavailable; falling back to '{}'" and stores `resolved_id`.
  virtual Status set_local_mode(std::string_view resolved_id) = 0;
  // mode = cloud and the language (absent: null).
  virtual Status set_cloud_mode(const std::optional<std::string>& language) = 0;
  virtual Status set_model(std::string_view id) = 0;
};

// Builds the cloud client for `set_transcription_mode` (the cloud engine provides it).
using CloudClientFactory = std::function<TranscriptionBackend::Cloud(const std::optional<std::string>& language)>;

inline constexpr std::string_view kGateBusy =
    "Another model switch is already in progress. Wait for it to finish and try again.";
inline constexpr std::string_view kEngineBusy =
    "Transcription engine is busy (a model switch may be in progress). Please try again in a moment.";

// --- engine holder -------------------------------------------------------------------------------

// A copy of the installed backend (none when empty), or kEngineBusy after `timeout`.
Result<std::optional<TranscriptionBackend>> lock_transcriber(TranscriberState& state,
                                                             std::chrono::nanoseconds timeout =
                                                                 zandrel::transcription::kEngineLockTimeout);
// Swaps `backend` in; the previous one is released on the blocking pool without waiting.
Status install_transcriber(TranscriberState& state, TranscriptionBackend backend, const Runtime& rt,
                           std::chrono::nanoseconds timeout = zandrel::transcription::kEngineLockTimeout);
// Drops `backend` with its log lines (blocking pool).
void release_engine(TranscriptionBackend backend);
// Takes the installed backend out when it is still `expected` (the same engine), releasing it on the
// blocking pool. Logs a warning and leaves it when the lock is not free within `timeout`.
void uninstall_transcriber(TranscriberState& state, const TranscriptionBackend& expected, const Runtime& rt,
                           std::chrono::nanoseconds timeout = zandrel::transcription::kEngineLockTimeout);
// Loads the engine of `model` from the manager's folder on the blocking pool, waiting without limit.
// Errors: "Invalid model path", "Model load task panicked: {}", or the engine's text.
Result<TranscriptionBackend> load_engine(LocalModel model, const ModelManager& manager, const Runtime& rt);
// The same in two steps, for callers that wait with a limit.
Result<zandrel::transcription::BlockingTask<Result<TranscriptionBackend::Local>>> start_engine_load(
    LocalModel model, const ModelManager& manager, const Runtime& rt);
Result<TranscriptionBackend> finish_engine_load(
    zandrel::transcription::TaskOutcome<Result<TranscriptionBackend::Local>> outcome);

// --- switching -----------------------------------------------------------------------------------

void emit_model_switch_state(EventSink& app, std::string_view phase, std::string_view model,
                             const std::optional<std::string_view>& detail);

Status load_model(EventSink& app, std::string_view model_name, TranscriberState& transcriber,
                  ModelManagerHolder& model_manager, ModelSwitchGate& gate, const Runtime& rt,
                  const SwitchLimits& limits = {});

Status set_transcription_mode(EventSink& app, std::string_view mode, const std::optional<std::string>& language,
                              TranscriptionSettings& settings, const CloudClientFactory& make_cloud_client,
                              TranscriberState& transcriber, ModelManagerHolder& model_manager,
                              ModelSwitchGate& gate, const Runtime& rt, const SwitchLimits& limits = {});

// The start-up load of the configured local model (setup runs it as a task in local mode).
void load_startup_model(EventSink& app, std::string_view configured, ModelManagerHolder& model_manager,
                        TranscriberState& transcriber, ModelSwitchGate& gate, TranscriptionSettings& settings,
                        const Runtime& rt);

// --- models --------------------------------------------------------------------------------------

struct ModelInfo {
  std::string name;
  std::string display_name;
  std::uint64_t size_mb;
  bool downloaded;
};
std::vector<ModelInfo> list_models(const ModelManager* manager);
// The ModelInfo rows as the JSON array the windows read.
std::string model_infos_json(const std::vector<ModelInfo>& rows);
// `get_models`: the listing on the blocking pool ("get_models task failed: {}").
Result<std::vector<ModelInfo>> get_models(ModelManagerHolder& model_manager, const Runtime& rt);
// `any_model_downloaded`: the first model passing the full check, in catalogue order
// ("Model-check task failed: {}").
Result<bool> any_model_downloaded(ModelManagerHolder& model_manager, const Runtime& rt);

Status download_model(EventSink& app, ModelManagerHolder& model_manager, std::string_view model_name,
                      const Runtime& rt, const zandrel::transcription::DownloadSettings& settings = {});
// Emits `download-progress` for the channel's messages, at most one per `interval`, the first and the
// last (downloaded ≥ total) always; ends when the channel is closed and drained.
void forward_download_progress(EventSink& app, zandrel::transcription::ProgressChannel& channel, Clock& clock,
                               std::chrono::nanoseconds interval);

Status delete_model(EventSink& app, std::string_view model_name, TranscriberState& transcriber,
                    ModelManagerHolder& model_manager, ModelSwitchGate& gate, const Runtime& rt,
                    std::chrono::nanoseconds engine_lock = zandrel::transcription::kEngineLockTimeout);

}  // namespace zandrel::transcription
