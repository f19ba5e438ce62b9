#pragma once
// The dictation host over the application's areas: the capture state (`audioCapture`), the engine holder
// (`transcriber`), the vocabulary and the history of the usage data, the account service with the API
// origin (the polish request) and the settings (`configState`). The widget window belongs to the shell, which
// hands in its three operations; events go to the windows through `app`.
//
// Setup builds one and keeps it beside the `Pipeline` the dictation commands use; it lives as long as
// the shared state it refers to.

#include <functional>
#include <memory>
#include <string>

#include "audio/capture.hpp"
#include "auth/service.hpp"
#include "base/clock.hpp"
#include "base/executor.hpp"
#include "dictation/host.hpp"
#include "storage/config_state.hpp"
#include "transcription/backend.hpp"
#include "usage/statistics/history_store.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::dictation {

struct WidgetControls {
  std::function<bool()> hide;     // hides `main`; false when it does not exist
  std::function<void()> surface;  // re-shows it the way the widget commands do
  std::function<void()> show;     // a plain show
};

struct AppParts {
  audio::capture::AudioCaptureState& capture;
  transcription::TranscriberState& transcriber;
  usage::vocabulary::VocabularyStore& vocabulary;
  usage::statistics::HistoryStore& history;
  auth::service::SharedAuthService auth;
  std::string api_base_url;
  storage::ConfigState& config;
  std::shared_ptr<EventSink> app;
  WidgetControls widget;
  Executor& blocking;
};

class AppDictationHost final : public DictationHost {
 public:
  explicit AppDictationHost(AppParts parts) : p_(std::move(parts)) {}

  CaptureTake take_recording() override;
  std::optional<CaptureDiagnostics> capture_diagnostics() override;
  Activity stream_activity() override;
  bool callback_fired() override;
  Readiness capture_ready() override;
  RebuildResult rebuild_stream(const std::optional<std::string>& device_request,
                               const std::optional<std::string>& excluded_device) override;
  void request_stream_rebuild() override;
  Result<std::unique_ptr<Engine>> lock_transcriber() override;
  bool wait_for_startup_model() override;
  std::string apply_vocabulary(std::string_view text, bool enabled) override;
  Result<std::string> request_polish(std::string_view text, std::string_view mode) override;
  Result<std::optional<std::string>> last_transcription_text() override;
  Status add_history_record(const std::string& text, const std::string& model) override;
  void await_history_record(const DictationResult& result, std::uint64_t duration_seconds) override;
  DictationSettings settings() override;
  bool hide_widget() override;
  void surface_widget() override;
  void show_widget() override;
  EventSink& events() override;

 private:
  AppParts p_;
};

}  // namespace zandrel::dictation
