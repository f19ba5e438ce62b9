// The default sink's mute switch over PulseAudio; each call opens a short connection.

#include <pulse/pulseaudio.h>

#include "platform/linux/pulse_connection.hpp"
#include "platform/output_mute.hpp"

namespace zandrel::platform {

namespace {

class PulseOutputMute final : public OutputMute {
 public:
  Result<bool> get_output_mute() override {
    auto conn = pulse::Connection::open("Zandrel");
    if (!conn) return fail(fmt_error("connect to sound server", conn.error().text()));
    // Declared after `conn`, so it is released first: the connection's destructor joins the event
    // thread, which needs this lock to finish.
    pulse::Lock lock(**conn);
    struct Out {
      // Stays -1 unless the server describes a sink, so an operation that finishes without one is
      // told apart from an unmuted sink.
      int mute = -1;
    } out;
    auto* op = pa_context_get_sink_info_by_name(
        (*conn)->context(), "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* i, int eol, void* ud) noexcept {
          // The list callback also runs once more to mark the end or an error, with a nonzero
          // `eol` and no sink.
          if (eol == 0 && i) static_cast<Out*>(ud)->mute = i->mute ? 1 : 0;
        },
        &out);
    // On timeout `finish` cancels the operation, so the callback cannot write to `out` after this
    // frame is gone.
    if (!(*conn)->finish(op) || out.mute < 0) return fail(fmt_error("GetMute", (*conn)->last_error()));
    return out.mute == 1;
  }

  Status set_output_mute(bool mute) override {
    auto conn = pulse::Connection::open("Zandrel");
    if (!conn) return fail(fmt_error("connect to sound server", conn.error().text()));
    pulse::Lock lock(**conn);
    struct Out {
      bool ok = false;
    } out;
    auto* op = pa_context_set_sink_mute_by_name(
        (*conn)->context(), "@DEFAULT_SINK@", mute ? 1 : 0,
        [](pa_context*, int success, void* ud) noexcept { static_cast<Out*>(ud)->ok = success != 0; }, &out);
    // A finished operation only means the server replied; `out.ok` tells whether it accepted the
    // change.
    if (!(*conn)->finish(op) || !out.ok) return fail(fmt_error("SetMute", (*conn)->last_error()));
    return ok();
  }

 private:
  static Error fmt_error(const char* step, const std::string& reason) { return Error(std::string(step) + ": " + reason); }
};

}  // namespace

std::unique_ptr<OutputMute> create_system_output_mute() { return std::make_unique<PulseOutputMute>(); }

}  // namespace zandrel::platform
