/*
 * Switches the installed speech engine between local models and the cloud client, and loads the
 * configured local model at start-up. The three entry points try the switch gate and give up at
 * once when it is taken; the permit is held until they return. The local paths then take a private
 * copy of the model manager, check files on the blocking pool, load an engine and swap it in last,
 * so a failure before the swap leaves the previous engine installed. Settings are written only
 * after the swap, so a failed switch does not change what is stored. The two commands report their
 * steps as `model-switch-state` events, while the start-up load sends `model-loading` and writes
 * its failures to the log.
 */
#include <fmt/format.h>

#include "base/json.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "transcription/model_control.hpp"
#include "observability/observability.hpp"
#include "transcription/blocking.hpp"

namespace zandrel::transcription {
namespace tr = zandrel::transcription;

namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::commands::transcription";
constexpr std::string_view kStartupTarget = "zandrel";

// A copy of the manager, or the caller's text for a broken or empty holder.
Result<ModelManager> copy_manager(ModelManagerHolder& holder, std::string_view absent_text) {
  // The guard covers only the poison test and the copy. Returning the manager by value frees the
  // lock before the slow file checks and loads, so other users of the holder are not held up by a
  // switch.
  auto guard = holder.lock();
  if (holder.is_poisoned()) {
    return fail("Failed to lock model manager: poisoned lock: another task failed inside", ErrorKind::Poisoned);
  }
  if (!guard->has_value()) return fail(std::string(absent_text), ErrorKind::Unavailable);
  return **guard;
}

// `configured` is the stored text and may not parse as a known model, so the message shows it as
// it stands; only the resolved model has a display name to show.
void emit_fallback(EventSink& app, std::string_view configured, LocalModel resolved) {
  json::Writer w;
  w.begin_object()
      .key("configured").string(configured)
      .key("resolved").string(resolved.id())
      .key("resolved_display").string(resolved.display_name())
      .key("message")
      .string(fmt::format("{} isn't downloaded, so Zandrel loaded {} instead. Download another model from Settings "
                          "to switch.",
                          configured, resolved.display_name()))
      .end_object();
  app.emit("transcription-model-fallback", std::move(w).str());
}

std::string load_timeout_text(LocalModel m) {
  return fmt::format("Timed out loading the {} model into memory. Try again or pick a smaller model.", m.display_name());
}

// load_engine under a time limit; an abandoned load finishes in the background and is dropped.
Result<TranscriptionBackend> load_engine_limited(LocalModel model, const ModelManager& manager, const Runtime& rt,
                                                 std::chrono::milliseconds limit, bool& timed_out) {
  // Cleared first, so an error from starting the load or from the engine itself reads as an
  // ordinary failure. Callers use the flag to pick the event detail without looking into the error
  // text.
  timed_out = false;
  ZN_TRY_ASSIGN(auto task, start_engine_load(model, manager, rt));
  auto outcome = task.wait_for(limit);
  // Only running out of time is handled here; other task failures and the engine's own errors get
  // their text from finish_engine_load.
  if (!outcome && outcome.error().kind == tr::TaskFailure::Kind::TimedOut) {
    timed_out = true;
    return fail(load_timeout_text(model), ErrorKind::Timeout);
  }
  return finish_engine_load(std::move(outcome));
}

}  // namespace

// The `detail` key is written even when there is nothing to say, so a reader finds the same three
// keys in each event, for example {"phase":"loading","model":"large-v3","detail":null}.
void emit_model_switch_state(EventSink& app, std::string_view phase, std::string_view model,
                             const std::optional<std::string_view>& detail) {
  json::Writer w;
  w.begin_object().key("phase").string(phase).key("model").string(model).key("detail");
  if (detail) {
    w.string(*detail);
  } else {
    w.null();
  }
  w.end_object();
  app.emit("model-switch-state", std::move(w).str());
}

// Has no access to the settings, so the stored mode and model name stay as they were. The name is
// parsed before the gate is tried: an unknown model gets its own error even while another switch
// is running.
Status load_model(EventSink& app, std::string_view model_name, TranscriberState& transcriber,
                  ModelManagerHolder& model_manager, ModelSwitchGate& gate, const Runtime& rt,
                  const SwitchLimits& limits) {
  log::info(kTarget, "Load model command called: {}", model_name);
  const auto model = LocalModel::parse(model_name);
  if (!model) return fail(fmt::format("Unknown model: {}", model_name));
  auto permit = gate.try_acquire();
  if (!permit) return fail(std::string(kGateBusy));
  ZN_TRY_ASSIGN(ModelManager manager,
                copy_manager(model_manager, "Model manager unavailable. Model downloads are disabled for this session."));

  emit_model_switch_state(app, "verifying", model_name, std::nullopt);
  // The task captures the manager and the model by value because it can outlive this call: when
  // the wait times out, the check is still running on the pool.
  auto verified = tr::spawn_blocking(rt.blocking, [manager, m = *model] { return manager.verify_model(m); })
                      .wait_for(limits.verify);
  if (!verified) {
    if (verified.error().kind == tr::TaskFailure::Kind::TimedOut) {
      emit_model_switch_state(app, "error", model_name, "verify timeout");
      return fail(std::string("Timed out while checking the model files on disk. Try again, or re-download the model."));
    }
    return fail(fmt::format("Model verification task failed: {}", verified.error().description));
  }
  // Two results are nested here: the outer one says whether the task ran to its end, the inner one
  // is the verdict of verify_model.
  if (!*verified) {
    emit_model_switch_state(app, "error", model_name, "integrity check failed");
    return fail(fmt::format("Model integrity check failed: {}", verified->error().text()));
  }

  emit_model_switch_state(app, "loading", model_name, std::nullopt);
  bool timed_out = false;
  auto engine = load_engine_limited(*model, manager, rt, limits.load, timed_out);
  if (!engine) {
    emit_model_switch_state(app, "error", model_name, timed_out ? "load timeout" : "load failed");
    return fail(engine.error());
  }
  // The wait for the engine lock has its own limit. When it runs out the freshly loaded engine is
  // not installed and the earlier one stays in use.
  if (auto st = install_transcriber(transcriber, std::move(*engine), rt, limits.engine_lock); !st) {
    emit_model_switch_state(app, "error", model_name, "install failed");
    return st;
  }
  emit_model_switch_state(app, "ready", model_name, std::nullopt);
  log::info(kTarget, "Model {} loaded successfully", model_name);
  return ok();
}

Status set_transcription_mode(EventSink& app, std::string_view mode, const std::optional<std::string>& language,
                              TranscriptionSettings& settings, const CloudClientFactory& make_cloud_client,
                              TranscriberState& transcriber, ModelManagerHolder& model_manager, ModelSwitchGate& gate,
                              const Runtime& rt, const SwitchLimits& limits) {
  log::info(kTarget, "set_transcription_mode called: mode={}, language={}", mode, debug::option(language));
  // Any letter case is accepted, so "Cloud" and "LOCAL" both work. The error text shows the
  // lowered form: "Turbo" is reported as 'turbo'.
  const std::string lowered = strings::unicode_lower(mode);
  if (lowered != "cloud" && lowered != "local") return fail(fmt::format("Unknown transcription mode: '{}'", lowered));
  auto permit = gate.try_acquire();
  if (!permit) return fail(std::string(kGateBusy));

  if (lowered == "cloud") {
    // Calling an empty std::function throws, so a missing factory is turned into an error text
    // first.
    if (!make_cloud_client) return fail("Cloud transcription is not available in this build.", ErrorKind::Unavailable);
    auto client = make_cloud_client(language);
    // There are no files to check or load for the cloud, so the only phase sent is "ready", with
    // "cloud" in the model field. A busy engine returns here, before the stored mode is touched.
    ZN_TRY(install_transcriber(transcriber, TranscriptionBackend::cloud(std::move(client)), rt, limits.engine_lock));
    ZN_TRY(settings.set_cloud_mode(language));
    emit_model_switch_state(app, "ready", "cloud", std::nullopt);
    log::info(kTarget, "Switched to cloud transcription (Groq)");
    observability::tag_cloud_transcription();
    return ok();
  }

  // The local model comes from the settings, not from the caller; `language` plays no part on this
  // path.
  const std::string configured = settings.snapshot().model;
  ZN_TRY_ASSIGN(ModelManager manager, copy_manager(model_manager, "Model manager unavailable."));
  emit_model_switch_state(app, "verifying", configured, std::nullopt);
  // One time limit covers the whole search. resolve_usable_model may hash the configured model and
  // then several fallbacks, and all of that has to fit in `limits.verify`.
  auto resolved_outcome =
      tr::spawn_blocking(rt.blocking, [manager, configured] { return manager.resolve_usable_model(configured); })
          .wait_for(limits.verify);
  if (!resolved_outcome) {
    if (resolved_outcome.error().kind == tr::TaskFailure::Kind::TimedOut) {
      emit_model_switch_state(app, "error", configured, "verify timeout");
      return fail(std::string("Timed out while checking local model files. Try again, or re-download the model."));
    }
    return fail(fmt::format("Model resolution task failed: {}", resolved_outcome.error().description));
  }
  // An empty value means that neither the configured model nor any in the fallback order passed
  // the full check.
  if (!*resolved_outcome) {
    emit_model_switch_state(app, "error", configured, "no model on disk");
    return fail(std::string(
        "A local speech model is not downloaded yet. Scroll down to the model list and download one (Base English is "
        "a good starting point) to use local transcription."));
  }
  const LocalModel model = **resolved_outcome;
  const std::string resolved(model.id());
  // From here on the events carry the resolved id. If "large-v3" is configured but another model
  // is picked, "verifying" names large-v3 while "loading" and "ready" name the other one.
  if (resolved != configured) {
    observability::add_breadcrumb("transcription", "set_transcription_mode.model_fallback",
                                  {{"model.configured", configured}, {"model.resolved", resolved}});
    emit_fallback(app, configured, model);
  }

  emit_model_switch_state(app, "loading", resolved, std::nullopt);
  bool timed_out = false;
  auto engine = load_engine_limited(model, manager, rt, limits.load, timed_out);
  if (!engine) {
    if (timed_out) emit_model_switch_state(app, "error", resolved, "load timeout");
    return fail(engine.error());
  }
  if (auto st = install_transcriber(transcriber, std::move(*engine), rt, limits.engine_lock); !st) {
    emit_model_switch_state(app, "error", resolved, "install failed");
    return st;
  }
  // Stores the mode together with the model that was really loaded, so after a fallback the
  // settings name the engine in use.
  ZN_TRY(settings.set_local_mode(resolved));
  emit_model_switch_state(app, "ready", resolved, std::nullopt);
  log::info(kTarget, "Switched to local transcription (model: {})", resolved);
  observability::tag_local_transcription(resolved);
  return ok();
}

// Returns nothing: each failure is logged and ends the load. Unlike the commands, it passes no
// time limit for the file check or the engine load, and it sends no fallback event.
void load_startup_model(EventSink& app, std::string_view configured, ModelManagerHolder& model_manager,
                        TranscriberState& transcriber, ModelSwitchGate& gate, TranscriptionSettings& settings,
                        const Runtime& rt) {
  // Tried before `model-loading` is sent, so a skipped load does not show up in the windows.
  auto permit = gate.try_acquire();
  if (!permit) {
    log::info(kStartupTarget, "Startup model load skipped: a model switch is already running");
    return;
  }
  app.emit("model-loading", "true");
  // Sends the closing "false" on whichever return is taken. It is declared after `permit` and so
  // destroyed before it, which means the windows hear the end of this load before another switch
  // can pass the gate.
  struct EndLoading {
    EventSink& app;
    ~EndLoading() { app.emit("model-loading", "false"); }
  } end_loading{app};

  std::optional<ModelManager> manager;
  {
    auto guard = model_manager.lock();
    if (model_manager.is_poisoned()) {
      log::error(kStartupTarget, "Model manager lock poisoned during startup: {}",
                 "poisoned lock: another task failed inside");
    } else {
      manager = *guard;
    }
  }
  std::optional<LocalModel> model;
  if (!manager) {
    log::warn(kStartupTarget, "Model manager unavailable at startup");
  } else {
    const std::string text(configured);
    auto outcome = tr::run_blocking(rt.blocking, [m = *manager, text] { return m.resolve_usable_model(text); });
    if (!outcome) {
      log::error(kStartupTarget, "Startup model probe task panicked: {}", outcome.error().description);
    } else {
      model = *outcome;
    }
  }
  // Also reached when the manager is absent or the probe task failed; in those cases the specific
  // cause has already been logged above.
  if (!model) {
    log::warn(kStartupTarget, "No local speech model available at startup. Please download a model.");
    return;
  }
  // Dereferencing `manager` is valid here because `model` is set only in the branch where a
  // manager was found.
  auto engine = load_engine(*model, *manager, rt);
  if (!engine) {
    log::warn(kStartupTarget, "Failed to background-load local model {}: {}", model->debug(), engine.error().text());
    return;
  }
  log::info(kStartupTarget, "Background-loaded local model: {}", model->debug());
  if (auto st = install_transcriber(transcriber, std::move(*engine), rt); !st) {
    log::warn(kStartupTarget, "Could not install startup model: {}", st.error().text());
    return;
  }
  const std::string resolved(model->id());
  // Runs only once the fallback engine is installed. Only the model name is stored, not the mode,
  // and a failed write is just logged because the engine already works for this session.
  if (resolved != configured) {
    log::info(kStartupTarget, "Configured local model '{}' unavailable at startup; falling back to '{}'", configured,
              resolved);
    observability::tag_whisper_model(resolved);
    if (auto st = settings.set_model(resolved); !st) {
      log::warn(kStartupTarget, "Could not persist fallback model name: {}", st.error().text());
    }
  }
}

}  // namespace zandrel::transcription
