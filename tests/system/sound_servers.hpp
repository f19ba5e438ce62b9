#pragma once
// The two sound servers users run, as a test parameter: every audio and dictation system test runs on
// the PulseAudio daemon and on PipeWire with pipewire-pulse.
//
//   class MySuite : public ::testing::TestWithParam<SoundServerKind> { … SharedSoundServer::get(GetParam()) … };
//   TEST_P(MySuite, …) { … }
//   ZN_ON_EACH_SOUND_SERVER(MySuite);
//
// Each server is an instantiation of its own ("PulseAudio/MySuite.Test/…", "PipeWire/MySuite.…"), so
// gtest runs all of one server's tests before the other's and a shared server starts once per kind.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipewire_harness.hpp"
#include "pulse_harness.hpp"

namespace zandrel::system_test {

enum class SoundServerKind { PulseAudio, PipeWire };

inline std::unique_ptr<SoundServer> start_sound_server(SoundServerKind kind) {
  if (kind == SoundServerKind::PipeWire) return std::make_unique<PipeWireServer>();
  return std::make_unique<PulseServer>(ZN_SOURCE_DIR "/tests/system/pulse.pa");
}

inline std::string sound_server_name(const ::testing::TestParamInfo<SoundServerKind>& info) {
  return info.param == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

// One server per kind for a whole test binary: a suite's tests of one kind share it, and it is
// replaced when the next kind's tests begin (gtest runs a parameterised suite kind by kind).
class SharedSoundServer {
 public:
  static SoundServer& get(SoundServerKind kind) {
    auto& s = slot();
    if (!s.server || s.kind != kind) {
      s.server.reset();  // one at a time: both would own the same folders' environment
      s.server = start_sound_server(kind);
      s.kind = kind;
    }
    return *s.server;
  }
  static void release() { slot().server.reset(); }

 private:
  struct Slot {
    std::unique_ptr<SoundServer> server;
    SoundServerKind kind = SoundServerKind::PulseAudio;
  };
  static Slot& slot() {
    static Slot s;
    return s;
  }
};

#define ZN_ON_EACH_SOUND_SERVER(Suite)                                                                      \
  INSTANTIATE_TEST_SUITE_P(PulseAudio, Suite,                                                              \
                           ::testing::Values(::zandrel::system_test::SoundServerKind::PulseAudio),         \
                           ::zandrel::system_test::sound_server_name);                                     \
  INSTANTIATE_TEST_SUITE_P(PipeWire, Suite, ::testing::Values(::zandrel::system_test::SoundServerKind::PipeWire), \
                           ::zandrel::system_test::sound_server_name)

}  // namespace zandrel::system_test
