// The real capture path against a private sound server, the PulseAudio daemon and PipeWire each:
// devices, 16 kHz mono recording checked by correlation with what another client heard meanwhile, level
// events, a recording that holds only what was played after its start, cues heard on the speakers'
// monitor, the output mute, the silent-stream failover on a device that never delivers, and a clean
// failure without a server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>

#include "audio/capture.hpp"
#include "audio/cue.hpp"
#include "audio/system_mute.hpp"
#include "audio/recording.hpp"
#include "platform/audio_host.hpp"
#include "platform/consent.hpp"
#include "platform/linux/pulse_library.hpp"
#include "platform/output_mute.hpp"
#include "sound_servers.hpp"
#include "tone_feed.hpp"

namespace zandrel::system_test {
namespace {

namespace cap = audio::capture;
using namespace std::chrono_literals;

std::vector<float> read_wav_s16_mono(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out;
  for (std::size_t i = 12; i + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[i + 4], 4);
    if (std::memcmp(&bytes[i], "data", 4) == 0) {
      for (std::size_t j = i + 8; j + 1 < std::min(bytes.size(), i + 8 + size); j += 2) {
        std::int16_t v = 0;
        std::memcpy(&v, &bytes[j], 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    i += 8 + size;
  }
  return out;
}

std::vector<float> read_f32(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

void write_f32(const std::string& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

float max_abs(const std::vector<float>& v) {
  float m = 0;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Normalised correlation of `source` with `recorded` at the best lag below `max_lag` samples, the lag found
// on the loudest quarter second of `source`; `recorded` may end before `source` does.
double best_correlation(const std::vector<float>& source, const std::vector<float>& recorded,
                        std::size_t max_lag = 16000) {
  const std::size_t window = 4000;
  if (source.size() < window) return 0;
  std::size_t anchor = 0;
  double loudest = -1;
  for (std::size_t at = 0; at + window <= source.size(); at += window / 4) {
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i) energy += source[at + i] * source[at + i];
    if (energy > loudest) {
      loudest = energy;
      anchor = at;
    }
  }
  std::size_t best_lag = 0;
  double best = -1;
  for (std::size_t lag = 0; lag + anchor + window <= recorded.size() && lag < max_lag; ++lag) {
    double dot = 0;
    for (std::size_t i = 0; i < window; ++i) dot += source[anchor + i] * recorded[anchor + lag + i];
    if (dot > best) {
      best = dot;
      best_lag = lag;
    }
  }
  if (best < 0) return 0;
  const std::size_t n = std::min(source.size(), recorded.size() - best_lag);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxy += source[i] * recorded[best_lag + i];
    sxx += source[i] * source[i];
    syy += recorded[best_lag + i] * recorded[best_lag + i];
  }
  return sxy / std::sqrt(sxx * syy + 1e-12);
}

class PulseCapture : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  static void TearDownTestSuite() { SharedSoundServer::release(); }
  void SetUp() override {
    server = &SharedSoundServer::get(GetParam());
    ASSERT_TRUE(server->ok()) << "the private " << server->name() << " server did not start";
    host = platform::create_system_audio_host();
    output = platform::create_system_output_mute();
    env.host = host.get();
    env.consent = consent.get();
    env.health = &health;
    env.published = &published;
  }

  // Records `seconds` of the speakers' monitor (16 kHz mono f32) while `action` runs.
  std::vector<float> record_speakers(const std::function<void()>& action) {
    const std::string file = server->runtime_dir() + "/monitor.raw";
    pid_t rec = spawn({"parec", "--device=speakers.monitor", "--format=float32le", "--rate=16000", "--channels=1",
                       "--latency-msec=20"},
                      file);
    std::this_thread::sleep_for(300ms);
    action();
    std::this_thread::sleep_for(300ms);
    stop(rec);
    return read_f32(file);
  }

  SoundServer* server = nullptr;
  std::unique_ptr<platform::AudioHost> host;
  std::unique_ptr<platform::ConsentSource> consent = platform::create_system_consent_source();
  cap::StreamHealth health;
  cap::PublishedCapture published;
  std::unique_ptr<platform::OutputMute> output;
  cap::CaptureEnvironment env;
};

TEST_P(PulseCapture, ListsTheMicrophoneButNoMonitors) {
  auto devices = cap::list_input_devices(*host);
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  EXPECT_EQ(*devices, (std::vector<cap::InputDeviceInfo>{{"Studio-Mic", true}}));
}

TEST_P(PulseCapture, RecordsSpeechAs16kMonoWithLevels) {
  auto opened = cap::AudioCapture::create(env, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto& capture = **opened;
  EXPECT_EQ(capture.device_name(), "Studio-Mic");
  EXPECT_EQ(capture.config_reason(), "default_input_config");
  auto sink = std::make_shared<RecordingEventSink>();
  capture.set_event_target(sink);

  const std::string clip = server->runtime_dir() + "/speech.wav";
  ASSERT_EQ(run({"sox", ZN_SPEECH_WAV, "-r", "16000", "-c", "1", "-b", "16", clip, "trim", "0", "3"}), 0);
  const auto source = read_wav_s16_mono(clip);
  ASSERT_GT(source.size(), 40000u);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(capture.start_recording().has_value());
  while (capture.recording_duration_secs() == 0.0f && std::chrono::steady_clock::now() - t0 < 2s)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto first_sample = std::chrono::steady_clock::now() - t0;
  std::cout << "start_recording to first sample: "
            << std::chrono::duration_cast<std::chrono::microseconds>(first_sample).count() / 1000.0 << " ms\n";

  // A loaded server drops or repeats a cycle of the feed now and then (a few ms, before the microphone:
  // every client of it hears the same gap), which would put the source and the recording out of step.
  // So the recording is held against what another client heard from the microphone meanwhile, and
  // that against the source only for carrying the speech.
  const std::string heard_file = server->runtime_dir() + "/heard.raw";
  const pid_t heard_rec = spawn({"parec", "--device=virtmic", "--format=float32le", "--rate=16000", "--channels=1",
                                 "--latency-msec=20"},
                                heard_file);
  ASSERT_GT(heard_rec, 0);
  const auto heard_t0 = std::chrono::steady_clock::now();
  for (std::error_code ec; std::filesystem::file_size(heard_file, ec) == 0 || ec;) {
    ASSERT_LT(std::chrono::steady_clock::now() - heard_t0, 5s) << "the second client heard nothing";
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(run({"paplay", "--device=micfeed", clip}), 0);
  std::this_thread::sleep_for(300ms);
  stop(heard_rec);
  capture.stop_recording();
  const auto recorded = capture.take_samples();
  const auto heard = read_f32(heard_file);
  ASSERT_GT(recorded.size(), source.size());
  ASSERT_GT(heard.size(), source.size());

  EXPECT_GT(max_abs(heard), 0.5f * max_abs(source)) << "the microphone did not carry the speech";
  const double corr = best_correlation(heard, recorded, recorded.size());
  std::cout << "correlation with what another client heard: " << corr
            << " (with the source: " << best_correlation(source, recorded) << ")\n";
  EXPECT_GT(corr, 0.9);
  if (corr <= 0.9) {
    // Both recordings (16 kHz mono float) kept for a look at where they part.
    const std::string kept = ::testing::TempDir() + "zandrel-capture-" + std::to_string(getpid());
    write_f32(kept + "-recorded.f32", recorded);
    write_f32(kept + "-heard.f32", heard);
    std::cout << "the recording and what the other client heard are in " << kept << "-{recorded,heard}.f32\n";
  }

  auto levels = sink->named("audio-levels");
  ASSERT_GT(levels.size(), 20u);
  bool loud = false;
  for (const auto& e : levels) {
    auto v = json::parse(e.payload);
    ASSERT_TRUE(v.has_value());
    for (const auto& bar : (*v)["levels"]) loud = loud || bar.get<double>() > 0.3;
  }
  EXPECT_TRUE(loud);
}

// While idle the stream's packets are taken in batches: the callbacks must keep coming (the idle watchdog
// counts them), and every recording after an idle spell must get samples again.
TEST_P(PulseCapture, IdleStreamKeepsDeliveringBetweenRecordings) {
  auto opened = cap::AudioCapture::create(env, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto& capture = **opened;
  auto wait_for_callbacks = [this](std::uint64_t more) {
    const auto first = published.callback_count();
    if (!first) return false;
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < 3s) {
      if (*published.callback_count() >= *first + more) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(wait_for_callbacks(20)) << "round " << round;
    ASSERT_TRUE(capture.start_recording().has_value());
    const auto t0 = std::chrono::steady_clock::now();
    while (capture.recording_duration_secs() == 0.0f && std::chrono::steady_clock::now() - t0 < 2s)
      std::this_thread::sleep_for(1ms);
    EXPECT_GT(capture.recording_duration_secs(), 0.0f) << "round " << round;
    capture.stop_recording();
  }
}

TEST_P(PulseCapture, CuesAreHeardUnlessTheOutputIsMuted) {
  auto heard = record_speakers([&] { ASSERT_TRUE(audio::cue::play_cue(*host, audio::cue::CueKind::Start, SystemClock::instance())); });
  EXPECT_GT(max_abs(heard), 0.03f);

  TempFolder dir;
  audio::system_mute::SystemMute mute(*output, std::filesystem::path(dir.path));
  ASSERT_FALSE(*output->get_output_mute());
  ASSERT_TRUE(mute.mute_with_snapshot().has_value());
  EXPECT_TRUE(*output->get_output_mute());
  ASSERT_TRUE(mute.read_marker().has_value());
  auto muted = record_speakers([&] { ASSERT_TRUE(audio::cue::play_cue(*host, audio::cue::CueKind::Stop, SystemClock::instance())); });
  EXPECT_LT(max_abs(muted), 1e-4f);
  ASSERT_TRUE(mute.restore().has_value());
  EXPECT_FALSE(*output->get_output_mute());
  EXPECT_FALSE(mute.read_marker().has_value());
}

TEST_P(PulseCapture, SilentDeviceFailsOverToAnotherMicrophone) {
  // PipeWire's pipe source plays silence while nobody writes to it, as every PipeWire node runs on the
  // graph's clock: a device that never delivers can only be made on the PulseAudio daemon.
  if (GetParam() == SoundServerKind::PipeWire) GTEST_SKIP() << "no silent device on PipeWire";
  const std::string fifo = server->runtime_dir() + "/deadmic";
  ASSERT_EQ(run({"pactl", "load-module", "module-pipe-source", "source_name=deadmic", "file=" + fifo, "format=s16le",
                 "rate=48000", "channels=1", "source_properties=device.description=Dead-Mic"}),
            0);
  ASSERT_EQ(run({"pactl", "set-default-source", "deadmic"}), 0);
  cap::AudioCaptureState state(env);
  audio::system_mute::SystemMute mute(*output, std::nullopt);
  auto sink = std::make_shared<RecordingEventSink>();
  ASSERT_TRUE(audio::start_capture_with_recovery(state, {}, false, mute, sink).has_value());
  EXPECT_EQ(state.lock()->capture->device_name(), "Dead-Mic");
  audio::silent_death_watch(state, std::nullopt, sink, SystemClock::instance());
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard->capture);
    EXPECT_EQ(guard->capture->device_name(), "Studio-Mic");
    EXPECT_TRUE(guard->capture->recording_enabled());
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(audio::awaiting_first_audio(state));
  state.lock()->capture.reset();
  run({"pactl", "set-default-source", "virtmic"});
}

// Index of the first sample above `threshold`, or the size when there is none.
std::size_t first_loud(const std::vector<float>& v, float threshold = 0.05f) {
  std::size_t i = 0;
  while (i < v.size() && std::fabs(v[i]) <= threshold) ++i;
  return i;
}

// When each level event came and whether one of its bars stood up.
class TimedLevels final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event != "audio-levels") return;
    bool loud = false;
    if (auto v = json::parse(payload))
      for (const auto& bar : (*v)["levels"]) loud = loud || bar.get<double>() > 0.3;
    std::lock_guard lock(mutex_);
    events_.push_back({std::chrono::steady_clock::now(), loud});
  }
  // The first event with a standing bar after `t`, if any.
  std::optional<std::chrono::steady_clock::time_point> first_loud_after(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e.loud && e.at >= t) return e.at;
    return std::nullopt;
  }

 private:
  struct Event {
    std::chrono::steady_clock::time_point at;
    bool loud;
  };
  std::mutex mutex_;
  std::vector<Event> events_;
};

// However long the stream idled, a recording holds the audio from its start on and lasts as long as it
// ran: a tone played during the idle spell never reaches it, and one that begins with the start is at
// its very beginning. (A server that holds audio back while the stream idles, as PipeWire's does, once
// handed the recording seconds of what came before.)
TEST_P(PulseCapture, RecordingHoldsTheAudioFromItsStartOnly) {
  ToneFeed feed(*host);
  ASSERT_TRUE(feed.ok());
  auto opened = cap::AudioCapture::create(env, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto& capture = **opened;
  auto record = [&](const std::function<void()>& during) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(capture.start_recording().has_value());
    during();
    std::this_thread::sleep_until(t0 + 1500ms);
    capture.stop_recording();
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto samples = capture.take_samples();
    EXPECT_NEAR(static_cast<double>(samples.size()) / 16000.0, ran, 0.1);
    return samples;
  };
  std::this_thread::sleep_for(3s);
  feed.burst(800ms);
  std::this_thread::sleep_for(700ms);
  const auto silent_hold = record([] {});
  EXPECT_LT(max_abs(silent_hold), 0.02f) << "the tone played before the start was recorded";

  std::this_thread::sleep_for(2s);
  const auto from_start = record([&] { feed.burst(300ms); });
  EXPECT_LT(first_loud(from_start), 1600u) << "the tone that began with the start came late or not at all";
  const std::vector<float> after_tone(from_start.begin() + std::min<std::size_t>(8000, from_start.size()),
                                      from_start.end());
  EXPECT_EQ(first_loud(after_tone), after_tone.size()) << "the tone came again: audio from before the start";
}

// The level bars stand up within 100 ms of a sound, on a stream that had idled before the recording:
// in the middle of a recording, and when the user speaks as the recording starts.
TEST_P(PulseCapture, LevelBarsFollowATone) {
  ToneFeed feed(*host);
  ASSERT_TRUE(feed.ok());
  auto opened = cap::AudioCapture::create(env, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  auto& capture = **opened;
  auto levels = std::make_shared<TimedLevels>();
  capture.set_event_target(levels);
  auto bars_follow = [&](const char* when) {
    const auto onset = feed.on();
    std::this_thread::sleep_for(600ms);
    feed.off();
    const auto loud = levels->first_loud_after(onset);
    ASSERT_TRUE(loud) << when << ": the bars never moved";
    EXPECT_LT(*loud - onset, 100ms) << when << ": " << std::chrono::duration<double, std::milli>(*loud - onset).count()
                                    << " ms";
  };
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(capture.start_recording().has_value());
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(levels->first_loud_after({})) << "the bars stood up in silence";
  bars_follow("mid-recording");
  capture.stop_recording();

  // A sound while no recording runs is not shown when the next one starts in silence.
  std::this_thread::sleep_for(2s);
  feed.burst(800ms);
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(capture.start_recording().has_value());
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(levels->first_loud_after(start)) << "the bars showed a sound from before the recording";
  bars_follow("after a sound while idle");
  capture.stop_recording();
}

ZN_ON_EACH_SOUND_SERVER(PulseCapture);

// One host lists devices for the life of the application (the device monitor asks every few seconds):
// its listings see devices come and go, and a restarted sound server, like the first one.
class SoundServerRestart : public ::testing::TestWithParam<SoundServerKind> {};
TEST_P(SoundServerRestart, ListingsFollowTheDevicesAndANewServer) {
  SharedSoundServer::release();
  auto host = platform::create_system_audio_host();
  auto names = [&] {
    std::vector<std::string> out;
    if (auto devices = cap::list_input_devices(*host))
      for (const auto& d : *devices) out.push_back(d.name);
    return out;
  };
  {
    auto first = start_sound_server(GetParam());
    ASSERT_TRUE(first->ok()) << "the private " << first->name() << " server did not start";
    EXPECT_EQ(names(), (std::vector<std::string>{"Studio-Mic"}));
    ASSERT_EQ(run({"pactl", "load-module", "module-remap-source", "source_name=extra", "master=speakers.monitor",
                   "channels=1", "channel_map=mono", "source_properties=device.description=Extra-Mic"}),
              0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Studio-Mic", "Extra-Mic"}));
  }
  EXPECT_TRUE(names().empty());  // no server
  auto second = start_sound_server(GetParam());
  ASSERT_TRUE(second->ok()) << "the private " << second->name() << " server did not start";
  EXPECT_EQ(names(), (std::vector<std::string>{"Studio-Mic"}));
  ASSERT_NE(host->default_input_device(), nullptr);
}
ZN_ON_EACH_SOUND_SERVER(SoundServerRestart);

TEST(NoSoundServer, CaptureFailsCleanly) {
  TempFolder runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  unsetenv("PULSE_SERVER");
  unsetenv("DISPLAY");
  auto host = platform::create_system_audio_host();
  cap::CaptureEnvironment env;
  env.host = host.get();
  auto opened = cap::AudioCapture::create(env, std::nullopt, std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, cap::AudioCaptureError::Kind::ConfigEnumeration);
  EXPECT_TRUE(opened.error().display().starts_with(
      "Failed to enumerate microphone configurations: A backend-specific error has occurred: "))
      << opened.error().display();
  EXPECT_TRUE(cap::list_input_devices(*host).error().text().starts_with("Failed to enumerate input devices: "));
  EXPECT_EQ(audio::cue::play_cue(*host, audio::cue::CueKind::Start, SystemClock::instance()).error().text(),
            "no default output device");
  EXPECT_FALSE(platform::create_system_output_mute()->get_output_mute().has_value());
}

// libpulse is opened by the first connection: without it, audio reports no sound server and the reason.
TEST(NoSoundLibrary, AudioReportsNoSoundServerAndWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, in which libpulse was never opened
  EXPECT_EXIT(
      {
        platform::pulse::use_pulse_soname_for_testing("libzn-absent-pulse.so.0");
        auto host = platform::create_system_audio_host();
        cap::CaptureEnvironment env;
        env.host = host.get();
        const auto opened = cap::AudioCapture::create(env, std::nullopt, std::nullopt);
        const auto listed = cap::list_input_devices(*host);
        const auto mute = platform::create_system_output_mute()->get_output_mute();
        std::fprintf(stderr, "capture: %s\nlisting: %s\nmute: %s\n",
                     opened ? "opened" : opened.error().display().c_str(),
                     listed ? "listed" : listed.error().text().c_str(), mute ? "read" : mute.error().text().c_str());
        std::exit(!opened && !listed && !mute ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "capture: .*no sound server: libzn-absent-pulse.so.0 could not be loaded: libzn-absent-pulse.so.0: cannot "
      "open shared object file.*\n"
      "listing: Failed to enumerate input devices: .*no sound server: libzn-absent-pulse.so.0 could not be loaded: .*\n"
      "mute: .*no sound server: libzn-absent-pulse.so.0 could not be loaded: ");
}

}  // namespace
}  // namespace zandrel::system_test
