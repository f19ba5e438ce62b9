#pragma once
// The start and stop chimes of a recording. Each cue is synthesised (three decaying notes, normalised,
// faded out) at the rate of the default output device and played there; nothing is read from a file.
//
// All playback happens on one thread named `recording-cue`, owned by a CueThread (the application
// context keeps one and hands it to the recording triggers and the cue commands); callers only post a
// message and return at once. Bursts collapse to the newest message. A stop cue waits (at most 600 ms) for the system-output
// mute marker to disappear so it is heard after an output mute is lifted. `audio.recording_sound_enabled`
// switches the start and stop cues off (the preview plays regardless).
//
// Log target: zandrel_desktop_lib::audio::cue; every message begins with "recording-cue: ".

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/settings.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/audio_host.hpp"

namespace zandrel::audio::system_mute {
class SystemMute;
}

namespace zandrel::audio::cue {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::audio::cue";

enum class CueKind { Start, Stop };
enum class CueMessage : std::uint8_t { Start, Stop, Preview };

std::string_view cue_kind_name(CueKind kind);  // "Start", "Stop"

// The rendered cue at `rate` Hz: mono f32 samples, one per output frame.
std::vector<float> synthesize(CueKind kind, std::uint32_t rate);

// Converts one cue sample to an output sample of the format (clamped, truncated toward zero).
template <class T>
T cue_sample_to(float x);

// Plays one cue synchronously on the calling thread through the default output device; returns when
// playback has finished (the cue plus 50 ms of silence handed out) or timed out.
// Errors: "no default output device", "default output config: {}", "output device reports zero channels",
// "unsupported output sample format {}", "build output stream: {}", "play stream: {}".
Status play_cue(platform::AudioHost& host, CueKind kind, Clock& clock);

// The unbounded cue queue: many senders, one receiver.
class CueQueue {
 public:
  // False when the receiving end is gone.
  bool post(CueMessage message);
  // Blocks for the next message; nullopt once the queue is closed.
  std::optional<CueMessage> recv();
  std::optional<CueMessage> try_recv();
  void close_receiver();  // later posts fail
  void close();           // wakes the receiver with nullopt (tests)

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CueMessage> queue_;
  bool receiver_alive_ = true;
  bool closed_ = false;
};

// What the playback thread uses. `settings` null means the settings state is not registered (cues play);
// `mute` null means no mute marker is ever seen.
struct CueDeps {
  platform::AudioHost* host = nullptr;
  AudioSettingsSource* settings = nullptr;
  const system_mute::SystemMute* mute = nullptr;
  Clock* clock = &SystemClock::instance();
};

class CuePlayer {
 public:
  CuePlayer(CueDeps deps, std::shared_ptr<CueQueue> queue) : deps_(deps), queue_(std::move(queue)) {}
  // The playback loop; returns when the queue is closed.
  void run();
  // One round from a received message: newest wins, the stop cue waits for the unmute, then it plays.
  void process(CueMessage first);
  // Waits for the mute marker to disappear; returns a newer message taken from the queue meanwhile.
  std::optional<CueMessage> wait_for_unmute();
  void handle_message(CueMessage message);

 private:
  [[nodiscard]] bool sound_disabled() const;
  CueDeps deps_;
  std::shared_ptr<CueQueue> queue_;
};

// Owns a cue queue and the `recording-cue` thread that plays from it. `stop` (and the destructor) drops
// the cues still waiting, lets a cue in progress finish and joins the thread; later posts are logged and
// dropped. `deps` must outlive the thread. Every member may be called from any thread.
class CueThread {
 public:
  explicit CueThread(CueDeps deps);
  ~CueThread();
  CueThread(const CueThread&) = delete;
  CueThread& operator=(const CueThread&) = delete;
  // True when its thread runs (it could be started).
  [[nodiscard]] bool running() const { return thread_.joinable(); }
  // Queues a message for the thread; logged and dropped when the thread could not be started or has
  // been stopped.
  void post(CueMessage message);
  void stop();

 private:
  std::shared_ptr<CueQueue> queue_;
  std::thread thread_;
};
// "start" posts the start cue, "stop" the stop cue (exact, case-sensitive) to `cues`; other phases are
// logged, and so is a missing cue thread (null: the cues were never set up). Never blocks, never fails.
void play_recording_cue(CueThread* cues, std::string_view phase);
void play_recording_sound_preview(CueThread* cues);

}  // namespace zandrel::audio::cue
