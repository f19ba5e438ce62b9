// The recording and microphone commands through the dispatcher, on the fake sound system: a recording
// from start to stop, the argument and state failures, and the exact bytes of the input-state record.
#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "audio/recording.hpp"
#include "audio_model_services.hpp"
#include "base/event_sink.hpp"
#include "base/latch.hpp"
#include "commands/answer.hpp"
#include "commands/dispatcher.hpp"
#include "storage/config_state.hpp"
#include "support/test_support.hpp"
#include "triggers/services.hpp"

namespace zandrel::commands {
namespace {

using storage::config::Config;

using AudioCommands = testing::AreaCommands;

// Counts the requests and looks nothing up, so a test can tell that starting a recording asked for
// the foreground window exactly once.
class CountingForeground final : public triggers::ForegroundCapture {
 public:
  void capture_foreground_async() override { ++captures; }
  int captures = 0;
};

// Takes one recording through start, delivered samples, a stop that is held back and the stop that
// ends it, with the output mute checked on the way. The steps share one capture, so their order
// matters. services_ receives the addresses of two locals, which is enough because the calls all
// happen inside this body.
TEST_F(AudioCommands, ARecordingFromStartToStop) {
  // Set explicitly so that the mute checks below rest on this setting and not on whatever the
  // defaults say.
  config_.update([](Config& c) { c.audio.mute_system_audio_while_recording = true; }).value();
  EXPECT_EQ(call("is_recording").json, "false");
  EXPECT_EQ(call("get_recording_duration").json, "0.0");

  CountingForeground foreground;
  services_.foreground = &foreground;
  WorkLatch release_tail;
  services_.release_tail = &release_tail;
  ASSERT_EQ(call("start_recording").json, "null");
  EXPECT_EQ(call("is_recording").json, "true");
  EXPECT_TRUE(fakes_.output.muted);
  EXPECT_EQ(foreground.captures, 1);  // the paste target is remembered at the start
  EXPECT_EQ(fakes_.detached.pending(), 1u);  // the silent-microphone watch went to the task pool
  // At the fake microphone's 16000 Hz and one channel, 160 samples last 160 / 16000 = 0.01 s, the
  // duration expected next.
  fakes_.host.deliver(std::vector<float>(160, 0.1f));
  EXPECT_EQ(call("get_recording_duration").json, "0.01");

  // While a chord release captures the tail, stopping is left to it.
  release_tail.add();
  // The command answers null here just as it does for a real stop; only the is_recording call
  // after it shows that the recording goes on.
  EXPECT_EQ(call("stop_recording").json, "null");
  EXPECT_EQ(call("is_recording").json, "true");
  release_tail.done();

  // With the latch back at zero the same command ends the recording, and the output is unmuted
  // with it.
  EXPECT_EQ(call("stop_recording").json, "null");
  EXPECT_EQ(call("is_recording").json, "false");
  EXPECT_FALSE(fakes_.output.muted);
}

// Drops the open stream from the shared state, after which these commands answer an error text
// instead of a value. kUnavailable is used while no open error is recorded; once last_open_error
// is set, that text takes its place. The guard from lock() is a temporary that ends with its
// statement, so the commands called next can take the lock themselves.
TEST_F(AudioCommands, WithoutAStreamTheCommandsAnswerTheOpenError) {
  fakes_.capture->lock()->capture.reset();
  const std::string unavailable = json_text(audio::kUnavailable);
  for (const char* name : {"is_recording", "get_recording_duration", "stop_recording"})
    EXPECT_EQ(call(name).json, unavailable) << name;
  fakes_.capture->lock()->last_open_error = "No usable microphone available.";
  EXPECT_EQ(call("is_recording").json, R"("No usable microphone available.")");
}

// Goes from bad arguments to a byte payload to missing state. The call helper builds a new
// Dispatcher for each request, so a pointer changed in services_ counts from the next call on.
TEST_F(AudioCommands, ArgumentAndStateFailures) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // A missing key and a value of the wrong type give different texts. The fallbackDeviceName row
  // passes a valid preferred name, so its error can only come from the second argument. The sound
  // preview takes no arguments, which is why even an array is accepted.
  const Case cases[] = {
      {"play_recording_cue", "{}",
       R"("invalid args `phase` for command `play_recording_cue`: command play_recording_cue missing required key phase")"},
      {"play_recording_cue", R"({"phase":1})",
       R"("invalid args `phase` for command `play_recording_cue`: invalid type: integer `1`, expected a string")"},
      {"play_recording_cue", R"({"phase":"Start"})", "null"},  // unknown phases are only logged
      {"play_recording_cue", R"({"phase":"stop"})", "null"},
      {"play_recording_sound_preview", "[1]", "null"},
      {"set_input_device_profile", R"({"preferredDeviceName":5})",
       R"("invalid args `preferredDeviceName` for command `set_input_device_profile`: invalid type: integer `5`, )"
       R"(expected a string")"},
      {"set_input_device_profile", R"({"preferredDeviceName":"Built-in","fallbackDeviceName":true})",
       R"("invalid args `fallbackDeviceName` for command `set_input_device_profile`: invalid type: boolean `true`, )"
       R"(expected a string")"},
      {"set_input_device_preference", R"({"preferredDeviceName":[]})",
       R"("invalid args `preferredDeviceName` for command `set_input_device_preference`: invalid type: sequence, )"
       R"(expected a string")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args).json, c.answer) << c.name << ' ' << c.args;

  // Raw bytes have no keys to look up, so a command that wants one answers with a text of its own,
  // while the preview is not disturbed.
  EXPECT_EQ(call_raw("set_input_device_preference").json,
            R"("invalid args `preferredDeviceName` for command `set_input_device_preference`: command )"
            R"(set_input_device_preference expected a value for key preferredDeviceName but the IPC call used a )"
            R"(bytes payload")");
  EXPECT_EQ(call_raw("play_recording_sound_preview").json, "null");

  // The two set_input_device commands get past their arguments with an empty object and reach the
  // state check, so an absent preferredDeviceName is no error there.
  services_.audio_capture = nullptr;
  for (const char* name : {"start_recording", "stop_recording", "is_recording", "get_recording_duration",
                           "get_audio_input_state", "set_input_device_profile", "set_input_device_preference"}) {
    const Reply reply = call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_TRUE(reply.json.starts_with(
        R"("state not managed for field `audioCapture` on command `)" + std::string(name) + "`"))
        << reply.json;
  }
  // An earlier bad argument wins over the missing state.
  EXPECT_EQ(call("set_input_device_preference", R"({"preferredDeviceName":1})").json,
            R"("invalid args `preferredDeviceName` for command `set_input_device_preference`: invalid type: )"
            R"(integer `1`, expected a string")");
  // The capture is put back so that the failure below can only be about configState.
  services_.audio_capture = fakes_.capture.get();
  services_.config_state = nullptr;
  EXPECT_TRUE(call("get_audio_input_state").json.starts_with(
      R"("state not managed for field `configState` on command `get_audio_input_state`)"));
}

TEST_F(AudioCommands, InputStateRecordAndTheStoredProfile) {
  // With nothing stored both names are null and yet both availability flags are true: a name that
  // is not set does not count as unavailable.
  EXPECT_EQ(call("get_audio_input_state").json,
            R"({"devices":[{"name":"Built-in","is_default":true}],"preferred_device_name":null,)"
            R"("fallback_device_name":null,"active_device_name":"Built-in","active_device_is_default":true,)"
            R"("preferred_device_available":true,"fallback_device_available":true,"using_fallback_profile":false,)"
            R"("using_fallback_input":false,"is_recording":false,"error":null})");

  // A preferred microphone that is not connected: stored, and the profile falls back to the default.
  EXPECT_EQ(call("set_input_device_preference", R"({"preferredDeviceName":"USB \"Pro\""})").json,
            R"({"devices":[{"name":"Built-in","is_default":true}],"preferred_device_name":"USB \"Pro\"",)"
            R"("fallback_device_name":null,"active_device_name":"Built-in","active_device_is_default":true,)"
            R"("preferred_device_available":false,"fallback_device_available":true,"using_fallback_profile":true,)"
            R"("using_fallback_input":false,"is_recording":false,"error":null})");
  // Reads the file again and not the state in memory, so the preference must have reached the disk
  // with its inner quotes intact.
  EXPECT_EQ(Config::load_from(dir_.path() / "config.json")->audio.preferred_input_device, "USB \"Pro\"");

  // An explicit null clears the preference stored above, while the fallback is set in the same
  // call.
  ASSERT_TRUE(call("set_input_device_profile", R"({"preferredDeviceName":null,"fallbackDeviceName":"Built-in"})").ok);
  const Config stored = config_.snapshot();
  EXPECT_EQ(stored.audio.preferred_input_device, std::nullopt);
  EXPECT_EQ(stored.audio.fallback_input_device, "Built-in");

  // Switching is refused while recording.
  ASSERT_EQ(call("start_recording").json, "null");
  // The name is that of the connected microphone, so the refusal comes from the running recording
  // and not from an unknown device.
  EXPECT_EQ(call("set_input_device_profile", R"({"preferredDeviceName":"Built-in"})").json,
            R"("Stop recording before switching microphones.")");
  EXPECT_NE(call("get_audio_input_state").json.find(R"("is_recording":true)"), std::string::npos);
}

}  // namespace
}  // namespace zandrel::commands
