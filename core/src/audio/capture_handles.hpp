#pragma once
// The locked handles a capture shares with its worker, its probes and the sound system's callbacks.

#include <memory>
#include <vector>

#include "audio/sample_ring.hpp"
#include "base/event_sink.hpp"
#include "base/locks.hpp"

namespace zandrel::audio::capture {

using RecordingBuffer = PoisonableMutex<std::vector<float>>;
using RingConsumerLock = PoisonableMutex<SampleRing::Consumer>;
using EventTarget = PoisonableMutex<std::shared_ptr<EventSink>>;

}  // namespace zandrel::audio::capture
