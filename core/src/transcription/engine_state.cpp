/*
 * Guards access to the shared engine slot and moves engines in and out of it. Each access waits
 * for the slot at most the given timeout, and the work done under the lock is a copy or a move.
 * Engines taken out are destroyed on the blocking pool, where loading runs too. A load has a start
 * half and a finish half, so a caller can do other work between them; load_engine joins the two. A
 * loaded engine is only returned, and reaches the slot through install_transcriber.
 */
#include <fmt/format.h>

#include "base/log.hpp"
#include "transcription/model_control.hpp"
#include "transcription/blocking.hpp"
#include "transcription/text.hpp"

namespace zandrel::transcription {
namespace tr = zandrel::transcription;

namespace {
constexpr std::string_view kTarget = "zandrel_desktop_lib::commands::transcription";
}

// There are three outcomes: a Timeout error when the slot stays busy, a success holding nothing
// when no engine is loaded, and a success holding a copy. Callers must test both layers.
Result<std::optional<TranscriptionBackend>> lock_transcriber(TranscriberState& state, std::chrono::nanoseconds timeout) {
  std::optional<TranscriptionBackend> copy;
  if (!state.with_engine(timeout, [&](std::optional<TranscriptionBackend>& b) { copy = b; })) {
    return fail(std::string(kEngineBusy), ErrorKind::Timeout);
  }
  // The copy's inference answers to the holder: a quit stops it wherever it runs.
  if (copy) copy->set_limits(state.limits());
  return copy;
}

void release_engine(TranscriptionBackend backend) {
  log::info(kTarget, "Releasing previous transcription engine");
  { TranscriptionBackend dropped = std::move(backend); }
  // The inner scope has ended by now, so this line is logged after the destructor of the moved
  // backend has run.
  log::info(kTarget, "Previous transcription engine released");
}

// Takes ownership of the backend even when it fails: after a timeout the caller does not get it
// back and would have to load it again.
Status install_transcriber(TranscriberState& state, TranscriptionBackend backend, const Runtime& rt,
                           std::chrono::nanoseconds timeout) {
  std::optional<TranscriptionBackend> previous;
  const bool got = state.with_engine(timeout, [&](std::optional<TranscriptionBackend>& slot) {
    // The exchange puts the new engine in and takes the old one out under one lock, so no other
    // holder of the lock finds the slot empty in between.
    previous = std::exchange(slot, std::move(backend));
  });
  if (!got) {
    return fail("Could not install the new model: the transcription engine did not become available in time.",
                ErrorKind::Timeout);
  }
  // Destroying the old engine on the pool keeps that work off this thread and outside the slot's
  // lock.
  if (previous) rt.blocking.post([old = std::move(*previous)]() mutable { release_engine(std::move(old)); });
  return ok();
}

void uninstall_transcriber(TranscriberState& state, const TranscriptionBackend& expected, const Runtime& rt,
                           std::chrono::nanoseconds timeout) {
  std::optional<TranscriptionBackend> taken;
  const bool got = state.with_engine(timeout, [&](std::optional<TranscriptionBackend>& slot) {
    // Only the engine that was asked for: a switch that slipped in meanwhile keeps its new engine.
    if (slot && slot->local_engine() != nullptr && slot->local_engine() == expected.local_engine()) {
      taken = std::move(slot);
      // A moved-from optional still holds a value, so without the reset the slot would look
      // loaded.
      slot.reset();
    }
  });
  if (!got) {
    log::warn(kTarget, "uninstall_transcriber: state lock not available in time; leaving engine in place");
    return;
  }
  if (taken) {
    rt.blocking.post([old = std::move(*taken)]() mutable {
      log::info(kTarget, "Releasing transcription engine before model deletion");
      { TranscriptionBackend dropped = std::move(old); }
      log::info(kTarget, "Transcription engine released");
    });
  }
}

// The outer Result reports a failure before the task starts; the inner one carries the loader's
// own failure.
Result<tr::BlockingTask<Result<TranscriptionBackend::Local>>> start_engine_load(LocalModel model,
                                                                                const ModelManager& manager,
                                                                                const Runtime& rt) {
  const auto path = manager.model_path(model);
  if (model.is_whisper()) {
    if (!tr::is_valid_utf8(path.native())) return fail(std::string("Invalid model path"));
    // The task captures path and model by value, so it does not depend on the manager or this
    // frame staying alive.
    return tr::spawn_blocking(rt.blocking, [path, model] { return tr::load_whisper_engine(path, model); });
  }
  return tr::spawn_blocking(rt.blocking, [path] { return tr::load_parakeet_engine(path); });
}

Result<TranscriptionBackend> finish_engine_load(tr::TaskOutcome<Result<TranscriptionBackend::Local>> outcome) {
  // An empty outcome means the task itself failed, while the next test passes on an error the
  // loader returned.
  if (!outcome) return fail(fmt::format("Model load task panicked: {}", outcome.error().description));
  if (!*outcome) return fail(outcome->error());
  return TranscriptionBackend::local(std::move(**outcome));
}

Result<TranscriptionBackend> load_engine(LocalModel model, const ModelManager& manager, const Runtime& rt) {
  ZN_TRY_ASSIGN(auto task, start_engine_load(model, manager, rt));
  return finish_engine_load(task.wait());
}

}  // namespace zandrel::transcription
