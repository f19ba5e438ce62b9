/*
 * Decodes recordings with whisper.cpp on the CPU. A load routes the library's log, reads the model
 * into a context and shares it behind a lock; a decode takes that lock, creates a state of its
 * own, runs the full decode, then joins, repairs and cleans the segment texts. The engine wraps
 * this in a blocking task and waits for it. A quit or a passed time limit reaches the decode
 * through one stop source, whose token whisper.cpp polls by callback.
 */
#include "transcription/whisper.hpp"

// Built only with whisper.cpp in the tree; engine_fallbacks.cpp stands in otherwise.
#if ZN_WITH_WHISPER

#include <whisper.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/locks.hpp"
#include "base/log.hpp"
#include "transcription/blocking.hpp"
#include "transcription/text.hpp"

namespace zandrel::transcription {
namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::transcription::whisper";
constexpr std::string_view kLibTarget = "whisper_cpp";
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
// What whisper.cpp reports when it cannot create a context or a state.
constexpr std::string_view kInitFailed = "Failed to create a new whisper context.";

struct ContextDeleter {
  void operator()(whisper_context* ctx) const {
    if (ctx != nullptr) whisper_free(ctx);
  }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextDeleter>;

struct StateDeleter {
  void operator()(whisper_state* s) const {
    if (s != nullptr) whisper_free_state(s);
  }
};
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

// ggml hands its messages over in pieces (a continuation level for the rest of a line); lines are
// assembled per thread and written once complete.
void log_callback(ggml_log_level level, const char* text, void*) {
  // Both outlive the call, because the rest of a line and its level may arrive in different calls.
  thread_local std::string line;
  thread_local log::Level line_level = log::Level::Debug;
  if (text == nullptr) return;
  // A continuation keeps the level of the piece before it: a warning "low " followed by a
  // continuation "memory\n" is written as one warning, "low memory".
  if (level != GGML_LOG_LEVEL_CONT) {
    switch (level) {
      case GGML_LOG_LEVEL_ERROR: line_level = log::Level::Error; break;
      case GGML_LOG_LEVEL_WARN: line_level = log::Level::Warn; break;
      default: line_level = log::Level::Debug; break;  // info and debug chatter of the library
    }
  }
  line += text;
  std::size_t nl = 0;
  // One piece may end several lines or none. Text after the last line break stays in `line` for
  // the next call, and blank lines are dropped.
  while ((nl = line.find('\n')) != std::string::npos) {
    std::string one = line.substr(0, nl);
    line.erase(0, nl + 1);
    if (!one.empty() && log::enabled(line_level, kLibTarget)) log::write(line_level, kLibTarget, one);
  }
}

}  // namespace

struct WhisperTranscriber::Context {
  // Members are initialised in declaration order, so ctx must stay declared before owner: c.get()
  // has to run before c is moved from, or the lock would hold a null pointer.
  explicit Context(ContextPtr c) : ctx(c.get()), owner(std::move(c)) {}
  // The lock guards every use of the context; it owns the raw pointer, the unique_ptr frees it.
  PoisonableMutex<whisper_context*> ctx;
  ContextPtr owner;
};

void route_whisper_logging() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(log_callback, nullptr); });
}

int whisper_thread_count() {
  // Counted once, on the first call; processors that come online later do not change the result.
  static const int count = [] {
    // Physical cores: distinct (package, core) pairs of the online processors.
    std::set<std::pair<std::string, std::string>> cores;
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    const unsigned logical = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < 4096; ++i) {
      const std::string base = fmt::format("/sys/devices/system/cpu/cpu{}/topology/", i);
      std::ifstream pkg(base + "physical_package_id");
      std::ifstream core(base + "core_id");
      if (!pkg || !core) {
        // A missing entry below the logical count is taken as a gap and skipped; from that count
        // on it ends the search. With 4 logical processors and no cpu2, the loop still reads cpu3
        // and stops at cpu4.
        if (i >= logical) break;
        continue;
      }
      std::string p;
      std::string c;
      pkg >> p;
      core >> c;
      // Hardware threads of one core share the same pair, so 8 logical processors on 4 cores leave
      // 4 entries. The package is part of the pair because core ids can repeat between packages.
      cores.emplace(p, c);
    }
    if (cores.empty()) return static_cast<int>(logical);
    return static_cast<int>(cores.size());
  }();
  return count;
}

std::string whisper_full_error_text(int code) {
  switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
  }
}

Result<WhisperTranscriber> WhisperTranscriber::load(std::string_view path) {
  log::info(kTarget, "Loading Whisper model from: {}", path);
  std::error_code ec;
  const std::filesystem::path p{std::string(path)};
  (void)std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(p, ec)) {
    return fail(fmt::format("Model file not found: {}", path), ErrorKind::NotFound);
  }
  // Must come before the context is created, so that the library's messages about the load reach
  // our log.
  route_whisper_logging();

  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  cparams.gpu_device = 0;
  cparams.dtw_token_timestamps = false;
  ContextPtr ctx(whisper_init_from_file_with_params_no_state(std::string(path).c_str(), cparams));
  if (!ctx) return fail(fmt::format("Failed to load Whisper model: {}", kInitFailed));

  WhisperTranscriber t;
  const std::string name = p.filename().string();
  // "ggml-base.en.bin" contains ".en." and sets the language, "ggml-base.bin" does not. A name
  // that is not valid UTF-8 leaves it unset.
  if (p.has_filename() && is_valid_utf8(name) && name.find(".en.") != std::string::npos) t.language_ = "en";
  t.context_ = std::make_shared<Context>(std::move(ctx));
  log::info(kTarget, "Whisper model loaded successfully");
  return t;
}

Result<std::string> WhisperTranscriber::transcribe(std::span<const float> samples, std::stop_token stop) const {
  if (samples.empty()) return std::string();
  if (stop.stop_requested()) return fail(std::string("Transcription failed: stopped before it began"), ErrorKind::Cancelled);
  log::info(kTarget, "Transcribing {} samples ({:.2f}s of audio)", samples.size(),
            static_cast<float>(samples.size()) / 16000.0F);

  // Held to the end of the method, through the decode and the reading of the segments.
  auto guard = context_->ctx.lock();
  if (context_->ctx.is_poisoned()) return fail(fmt::format("Failed to lock context: {}", kPoisoned), ErrorKind::Poisoned);
  whisper_context* ctx = *guard;

  // A new state for this recording, so nothing decoded earlier carries over. Declared after the
  // guard, it is freed before the lock is released.
  StatePtr state(whisper_init_state(ctx));
  if (!state) return fail(fmt::format("Failed to create whisper state: {}", kInitFailed));

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  const int threads = whisper_thread_count();
  params.greedy.best_of = 1;
  params.n_threads = threads;
  if (language_) params.language = "en";
  params.translate = translate_;
  params.no_context = true;
  params.no_timestamps = true;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  // whisper.cpp compares a decoded segment with these limits: one that is too repetitive (low
  // entropy) or too improbable (low average log probability) is decoded again at a higher
  // temperature.
  params.entropy_thold = 2.4F;
  params.logprob_thold = -1.0F;
  params.no_speech_thold = 0.6F;
  // whisper.cpp asks after its encoder pass and after every decoder step whether to give up.
  params.abort_callback = [](void* data) noexcept { return static_cast<const std::stop_token*>(data)->stop_requested(); };
  // The callback is a plain function pointer and cannot capture, so the token travels as user
  // data. `stop` is this method's own parameter and outlives the decode call that reads it.
  params.abort_callback_user_data = &stop;
  log::info(kTarget, "Whisper inference using {} threads", threads);

  const int rc = whisper_full_with_state(ctx, state.get(), params, samples.data(), static_cast<int>(samples.size()));
  // Tested before the general failure, since an aborted decode also returns a non-zero code. A
  // decode that finished with 0 keeps its text even if a stop came late.
  if (rc != 0 && stop.stop_requested()) return fail(std::string("Transcription failed: stopped"), ErrorKind::Cancelled);
  if (rc != 0) return fail(fmt::format("Transcription failed: {}", whisper_full_error_text(rc)));

  // Segment texts are joined byte for byte before the UTF-8 check, so a character that a segment
  // boundary split in two is joined again; bytes that still form no character are dropped (tiny or
  // damaged models produce them).
  std::string joined;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
    if (text != nullptr) joined += text;
  }
  // Repaired before cleaning, because the character count below expects valid UTF-8.
  std::string cleaned = clean_transcript(to_valid_utf8(joined));
  log::debug(kTarget, "Transcription result: {} chars", count_code_points(cleaned));
  return cleaned;
}

Result<std::string> WhisperEngine::transcribe(std::vector<float> samples, Executor& blocking,
                                              const InferenceLimits& limits) const {
  // Before a task is queued, so a quit already under way costs no place on the pool.
  if (limits.quit.stop_requested()) return fail(inference_stopped_error(limits));
  std::stop_source stop;  // this inference's: requested by a quit or once the limit has passed
  std::stop_callback on_quit(limits.quit, [&stop] { stop.request_stop(); });
  // The copied transcriber keeps the context alive for as long as the task exists, even if this
  // engine is dropped meanwhile.
  auto task = spawn_blocking(blocking, [t = transcriber_, s = std::move(samples), token = stop.get_token()]() {
    return t.transcribe(s, token);
  });
  auto outcome = wait_or_stop(task, stop, limits.limit);
  // The outer result fails when the task crashed; the inner one carries the decode's own error.
  if (!outcome) return fail(fmt::format("Whisper blocking task panicked: {}", outcome.error().description));
  // Replaces the decode's own error with the one for `limits`, which covers both a quit and a
  // passed limit.
  if (!*outcome && stop.stop_requested()) return fail(inference_stopped_error(limits));
  return std::move(*outcome);
}

Result<TranscriptionBackend::Local> load_whisper_engine(const std::filesystem::path& ggml_file, LocalModel model) {
  ZN_TRY_ASSIGN(WhisperTranscriber t, WhisperTranscriber::load(ggml_file.string()));
  return TranscriptionBackend::Local(std::make_shared<WhisperEngine>(std::move(t), model));
}

}  // namespace zandrel::transcription

#endif  // ZN_WITH_WHISPER
