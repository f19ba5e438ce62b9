/*
 * Carries out the commands that list, check, download and delete local models. Each command copies
 * the manager out of its holder under the lock and works on the copy, so slow file work does not
 * keep the holder locked. Checks and deletions run on the blocking pool while the command waits
 * for them. Download progress travels through a channel to a separate task, which thins it out and
 * emits events. Deletion first takes the switch gate, then releases a matching engine, and removes
 * the files last.
 */
#include <fmt/format.h>

#include <memory>

#include "base/json.hpp"
#include "base/log.hpp"
#include "transcription/model_control.hpp"
#include "transcription/blocking.hpp"

namespace zandrel::transcription {
namespace tr = zandrel::transcription;

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::commands::transcription";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// The manager when the holder is sound and full.
std::optional<ModelManager> try_copy_manager(ModelManagerHolder& holder) {
  auto guard = holder.lock();
  // The poison flag is read while the lock is held. A poisoned holder and an empty one both give
  // none, so callers of this helper cannot tell them apart.
  if (holder.is_poisoned()) return std::nullopt;
  return *guard;
}

}  // namespace

// Without a manager the list is still complete: sizes come from the built-in catalogue and each
// model shows as not downloaded.
std::vector<ModelInfo> list_models(const ModelManager* manager) {
  std::vector<ModelInfo> rows;
  for (LocalModel m : tr::kAllLocalModels) {
    const std::uint64_t mb = manager != nullptr ? manager->catalogue().entry(m).size_mb
                                                : tr::Catalogue::builtin()->entry(m).size_mb;
    rows.push_back({std::string(m.id()), std::string(m.display_name()), mb,
                    manager != nullptr && manager->is_downloaded(m)});
  }
  return rows;
}

std::string model_infos_json(const std::vector<ModelInfo>& rows) {
  json::Writer w;
  w.begin_array();
  for (const auto& r : rows) {
    w.begin_object()
        .key("name").string(r.name)
        .key("display_name").string(r.display_name)
        .key("size_mb").u64(r.size_mb)
        .key("downloaded").boolean(r.downloaded)
        .end_object();
  }
  w.end_array();
  return std::move(w).str();
}

// A missing manager is not an error here; only a failed task is.
Result<std::vector<ModelInfo>> get_models(ModelManagerHolder& model_manager, const Runtime& rt) {
  auto manager = try_copy_manager(model_manager);
  auto outcome = tr::run_blocking(rt.blocking, [manager] { return list_models(manager ? &*manager : nullptr); });
  if (!outcome) return fail(fmt::format("get_models task failed: {}", outcome.error().description));
  return std::move(*outcome);
}

// Uses verify_model, whereas the list uses is_downloaded, and stops at the first model that
// passes. Without a manager the answer is false rather than an error.
Result<bool> any_model_downloaded(ModelManagerHolder& model_manager, const Runtime& rt) {
  auto manager = try_copy_manager(model_manager);
  if (!manager) return false;
  auto outcome = tr::run_blocking(rt.blocking, [m = *manager] {
    for (LocalModel model : tr::kAllLocalModels) {
      if (m.verify_model(model)) return true;
    }
    return false;
  });
  if (!outcome) return fail(fmt::format("Model-check task failed: {}", outcome.error().description));
  return *outcome;
}

// Runs until the channel yields no more messages, so the sending side must be closed for it to
// return.
void forward_download_progress(EventSink& app, tr::ProgressChannel& channel, Clock& clock,
                               std::chrono::nanoseconds interval) {
  std::optional<std::chrono::steady_clock::time_point> last;
  while (auto msg = channel.recv()) {
    const auto [downloaded, total] = *msg;
    const auto now = clock.now();
    // A total of 0 never counts as finished, so such messages are only held to the interval.
    const bool finished = total > 0 && downloaded >= total;
    // With an interval of 100 ms, messages at 0, 40 and 120 ms give events at 0 and 120. A
    // finished message passes at any time, so the listener sees the end of the download.
    if (last && now - *last < interval && !finished) continue;
    last = now;
    app.emit("download-progress", tr::download_progress_json(downloaded, total));
  }
}

Status download_model(EventSink& app, ModelManagerHolder& model_manager, std::string_view model_name, const Runtime& rt,
                      const tr::DownloadSettings& settings) {
  log::info(kTarget, "Download model command called: {}", model_name);
  const auto model = LocalModel::parse(model_name);
  if (!model) return fail(fmt::format("Unknown model: {}", model_name));
  std::optional<ModelManager> manager;
  {
    // The lock covers only this copy and is released before the check and the download begin.
    auto guard = model_manager.lock();
    if (model_manager.is_poisoned()) return fail(fmt::format("Failed to lock model manager: {}", kPoisoned));
    if (!guard->has_value()) return fail(std::string("Model manager unavailable. Model downloads are disabled for this session."));
    manager = *guard;
  }

  auto present = tr::run_blocking(rt.blocking, [m = *manager, model = *model] { return m.verify_model(model); });
  // If the check task itself failed, the command goes on to download instead of returning an
  // error.
  if (present && *present) {
    log::info(kTarget, "Model {} is already downloaded", model_name);
    const std::uint64_t total = manager->catalogue().entry(*model).total_bytes();
    // One event at full size gives the listener the same ending as a real download.
    app.emit("download-progress", tr::download_progress_json(total, total));
    return ok();
  }

  // Ownership is shared because the forwarding task may still be draining messages after this
  // command returns.
  auto channel = std::make_shared<tr::ProgressChannel>(100);
  const auto interval = settings.progress_interval;
  Clock& clock = rt.clock;
  // app and the clock are captured by reference, so both must outlive the posted task, not just
  // this call.
  rt.tasks.post([&app, channel, &clock, interval] {
    forward_download_progress(app, *channel, clock, interval);
    channel->close_receiver();
  });
  struct CloseSender {
    tr::ProgressChannel& c;
    // Closing in a destructor covers the early return in ZN_TRY as well as success; otherwise the
    // forwarder would go on waiting for messages.
    ~CloseSender() { c.close_sender(); }
  } close_sender{*channel};

  tr::DownloadContext ctx{rt.clock, settings, rt.network};
  ZN_TRY(tr::download(*manager, *model, channel.get(), ctx));
  log::info(kTarget, "Model {} downloaded successfully", model_name);
  return ok();
}

Status delete_model(EventSink& app, std::string_view model_name, TranscriberState& transcriber,
                    ModelManagerHolder& model_manager, ModelSwitchGate& gate, const Runtime& rt,
                    std::chrono::nanoseconds engine_lock) {
  log::info(kTarget, "Delete model command called: {}", model_name);
  const auto model = LocalModel::parse(model_name);
  if (!model) return fail(fmt::format("Unknown model: {}", model_name));
  // Does not wait: a busy gate fails the command at once. The permit is held until return, which
  // covers both the engine release and the file removal.
  auto permit = gate.try_acquire();
  if (!permit) return fail(std::string(kGateBusy));
  std::optional<ModelManager> manager;
  {
    auto guard = model_manager.lock();
    if (model_manager.is_poisoned()) return fail(fmt::format("Failed to lock model manager: {}", kPoisoned));
    if (!guard->has_value()) return fail(std::string("Model manager unavailable."));
    manager = *guard;
  }

  // Only the engine loaded from the files being deleted is released; an engine of another model
  // stays, whatever the settings name.
  if (auto current = lock_transcriber(transcriber, engine_lock); current && *current) {
    const auto* engine = (*current)->local_engine();
    if (engine != nullptr && engine->model() == *model) {
      log::info(kTarget, "Releasing in-memory engine for active model '{}' before deleting it", model_name);
      // Passes the copied backend so that the slot is emptied only if it still holds this same
      // engine.
      uninstall_transcriber(transcriber, **current, rt, engine_lock);
    }
  }

  auto removed = tr::run_blocking(rt.blocking, [m = *manager, model = *model] { return m.remove_model_files(model); });
  // The outer result tells whether the task ran; the inner one, tested next, tells whether the
  // files were removed.
  if (!removed) return fail(fmt::format("Delete task failed: {}", removed.error().description));
  if (!*removed) return fail(removed->error());

  json::Writer w;
  // The event carries the name as the caller wrote it, not the model's id: a request for "Base.EN"
  // reports "Base.EN".
  w.begin_object().key("model").string(model_name).end_object();
  app.emit("model-uninstalled", std::move(w).str());
  log::info(kTarget, "Model {} uninstalled successfully", model_name);
  return ok();
}

}  // namespace zandrel::transcription
