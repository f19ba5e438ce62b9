/*
 * Defines the listed libpulse functions as forwarders to a copy of the library opened at run time,
 * so the program can start on a system without it. One macro list drives everything: it is
 * expanded into slot numbers, into the names to look up, and into the forwarders themselves, so
 * the three cannot drift apart. A single shared library object holds the load state, which
 * `pulse_library` reports and `Connection::open` checks before it makes its first libpulse call.
 * Without the library, a forwarder answers with the `unavailable` value for its result type. A new
 * function needs one new list entry, with its parameters and arguments each in parentheses.
 */
#include "platform/linux/pulse_library.hpp"

#include <pulse/pulseaudio.h>

#include <cstddef>

#include "base/system_library.hpp"

// The libpulse functions the code calls: name, result, parameters, arguments.
#define ZN_PULSE_FUNCTIONS(X)                                                                                          \
  X(pa_strerror, const char*, (int error), (error))                                                                    \
  X(pa_usec_to_bytes, size_t, (pa_usec_t t, const pa_sample_spec* spec), (t, spec))                                    \
  X(pa_channel_map_init_auto, pa_channel_map*, (pa_channel_map * m, unsigned channels, pa_channel_map_def_t def),      \
    (m, channels, def))                                                                                                \
  X(pa_mainloop_new, pa_mainloop*, (void), ())                                                                         \
  X(pa_mainloop_free, void, (pa_mainloop * m), (m))                                                                    \
  X(pa_mainloop_get_api, pa_mainloop_api*, (pa_mainloop * m), (m))                                                     \
  X(pa_mainloop_iterate, int, (pa_mainloop * m, int block, int* retval), (m, block, retval))                           \
  X(pa_mainloop_set_poll_func, void, (pa_mainloop * m, pa_poll_func poll_func, void* userdata),                        \
    (m, poll_func, userdata))                                                                                          \
  X(pa_mainloop_wakeup, void, (pa_mainloop * m), (m))                                                                  \
  X(pa_context_new, pa_context*, (pa_mainloop_api * mainloop, const char* name), (mainloop, name))                     \
  X(pa_context_unref, void, (pa_context * c), (c))                                                                     \
  X(pa_context_connect, int,                                                                                           \
    (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),                           \
    (c, server, flags, api))                                                                                           \
  X(pa_context_disconnect, void, (pa_context * c), (c))                                                                \
  X(pa_context_errno, int, (const pa_context* c), (c))                                                                 \
  X(pa_context_get_state, pa_context_state_t, (const pa_context* c), (c))                                              \
  X(pa_context_get_server_info, pa_operation*, (pa_context * c, pa_server_info_cb_t cb, void* userdata),               \
    (c, cb, userdata))                                                                                                 \
  X(pa_context_get_sink_info_by_name, pa_operation*,                                                                   \
    (pa_context * c, const char* name, pa_sink_info_cb_t cb, void* userdata), (c, name, cb, userdata))                 \
  X(pa_context_get_source_info_list, pa_operation*, (pa_context * c, pa_source_info_cb_t cb, void* userdata),          \
    (c, cb, userdata))                                                                                                 \
  X(pa_context_get_source_info_by_index, pa_operation*,                                                                \
    (pa_context * c, uint32_t idx, pa_source_info_cb_t cb, void* userdata), (c, idx, cb, userdata))                    \
  X(pa_context_get_source_output_info, pa_operation*,                                                                  \
    (pa_context * c, uint32_t idx, pa_source_output_info_cb_t cb, void* userdata), (c, idx, cb, userdata))             \
  X(pa_context_subscribe, pa_operation*,                                                                               \
    (pa_context * c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata), (c, m, cb, userdata))      \
  X(pa_context_set_subscribe_callback, void, (pa_context * c, pa_context_subscribe_cb_t cb, void* userdata),           \
    (c, cb, userdata))                                                                                                 \
  X(pa_channel_map_init_extend, pa_channel_map*,                                                                       \
    (pa_channel_map * m, unsigned channels, pa_channel_map_def_t def), (m, channels, def))                             \
  X(pa_channel_map_valid, int, (const pa_channel_map* map), (map))                                                     \
  X(pa_stream_get_index, uint32_t, (const pa_stream* s), (s))                                                          \
  X(pa_stream_get_device_index, uint32_t, (const pa_stream* s), (s))                                                   \
  X(pa_stream_set_moved_callback, void, (pa_stream * p, pa_stream_notify_cb_t cb, void* userdata),                     \
    (p, cb, userdata))                                                                                                 \
  X(pa_context_set_sink_mute_by_name, pa_operation*,                                                                   \
    (pa_context * c, const char* name, int mute, pa_context_success_cb_t cb, void* userdata),                          \
    (c, name, mute, cb, userdata))                                                                                     \
  X(pa_operation_cancel, void, (pa_operation * o), (o))                                                                \
  X(pa_operation_get_state, pa_operation_state_t, (const pa_operation* o), (o))                                        \
  X(pa_operation_unref, void, (pa_operation * o), (o))                                                                 \
  X(pa_stream_new, pa_stream*,                                                                                         \
    (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map), (c, name, ss, map))       \
  X(pa_stream_unref, void, (pa_stream * s), (s))                                                                       \
  X(pa_stream_get_state, pa_stream_state_t, (const pa_stream* p), (p))                                                 \
  X(pa_stream_set_state_callback, void, (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata),                     \
    (s, cb, userdata))                                                                                                 \
  X(pa_stream_set_read_callback, void, (pa_stream * p, pa_stream_request_cb_t cb, void* userdata),                     \
    (p, cb, userdata))                                                                                                 \
  X(pa_stream_set_write_callback, void, (pa_stream * p, pa_stream_request_cb_t cb, void* userdata),                    \
    (p, cb, userdata))                                                                                                 \
  X(pa_stream_connect_record, int,                                                                                     \
    (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags),                             \
    (s, dev, attr, flags))                                                                                             \
  X(pa_stream_connect_playback, int,                                                                                   \
    (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags,                              \
     const pa_cvolume* volume, pa_stream* sync_stream),                                                                \
    (s, dev, attr, flags, volume, sync_stream))                                                                        \
  X(pa_stream_disconnect, int, (pa_stream * s), (s))                                                                   \
  X(pa_stream_cork, pa_operation*, (pa_stream * s, int b, pa_stream_success_cb_t cb, void* userdata),                  \
    (s, b, cb, userdata))                                                                                              \
  X(pa_stream_flush, pa_operation*, (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))     \
  X(pa_stream_peek, int, (pa_stream * p, const void** data, size_t* nbytes), (p, data, nbytes))                        \
  X(pa_stream_drop, int, (pa_stream * p), (p))                                                                         \
  X(pa_stream_readable_size, size_t, (const pa_stream* p), (p))                                                        \
  X(pa_stream_begin_write, int, (pa_stream * p, void** data, size_t* nbytes), (p, data, nbytes))                       \
  X(pa_stream_write, int,                                                                                              \
    (pa_stream * p, const void* data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek),       \
    (p, data, nbytes, free_cb, offset, seek))

namespace zandrel::platform::pulse {
namespace {

// Numbers the functions in list order, as indexes into `kNames`: k_pa_strerror is 0,
// k_pa_usec_to_bytes is 1, k_pa_channel_map_init_auto is 2. The enum is unscoped, so a slot
// converts to an index without a cast.
enum Slot : std::size_t {
// Only the name matters here; the result, parameters and arguments fall into the unused variadic
// part. The parentheses in the list keep the commas of a parameter list from splitting it into
// several macro arguments.
#define ZN_PULSE_SLOT(name, ...) k_##name,
  ZN_PULSE_FUNCTIONS(ZN_PULSE_SLOT)
#undef ZN_PULSE_SLOT
};

// Same list, same order as `Slot`, so kNames[k_pa_usec_to_bytes] is the string "pa_usec_to_bytes".
// Filling this array by hand or in another order would pair a slot with the wrong function, and
// the call would go through a mismatched signature.
constexpr const char* kNames[] = {
#define ZN_PULSE_NAME(name, ...) #name,
    ZN_PULSE_FUNCTIONS(ZN_PULSE_NAME)
#undef ZN_PULSE_NAME
};

// A function-local static is built on first use, and the language makes that initialization happen
// once even with several threads arriving together. It also works when the first call comes from
// another file's static initializer, where a plain global might not be constructed yet.
SystemLibrary& library() {
  // The versioned soname names the library's binary interface and is what a runtime installation
  // carries; the bare libpulse.so usually comes only with development packages.
  static SystemLibrary lib("libpulse.so.0", kNames);
  return lib;
}

// What a forwarder answers without the library: libpulse's own answers to a failure.
template <class R>
R unavailable() {
  // Value initialization gives null for pointers and zero for numbers and enums. Zero is the
  // unconnected state for both contexts and streams, so they never look ready. The types for which
  // zero or null would mislead a caller have their own versions below.
  return R{};  // null objects, no bytes, an unconnected context or stream, a finished operation
}
// Nothing to answer: a call such as `pa_operation_unref` simply has no effect.
template <>
void unavailable<void>() {}
// Zero would read as success: `Connection::open` takes any result of `pa_context_connect` that is
// not below zero as a connection under way.
template <>
int unavailable<int>() {
  // PA_ERR_ codes are positive, while libpulse functions report failure as a negative number,
  // hence the sign.
  return -PA_ERR_NOTSUPPORTED;
}
// Callers expect text from `pa_strerror`: `Connection::last_error` builds a std::string from it,
// which is undefined for a null pointer.
template <>
const char* unavailable<const char*>() {
  // A string literal lives as long as the program, so the caller has nothing to free, as with
  // libpulse's own messages.
  return "libpulse is not available";
}
// Zero is PA_OPERATION_RUNNING, so the general version would make an operation look unfinished
// forever, and a wait like the one in `Connection::finish` would last until its timeout.
template <>
pa_operation_state_t unavailable<pa_operation_state_t>() {
  // Cancelled rather than done, since no work took place; either one ends a wait for the running
  // state to pass.
  return PA_OPERATION_CANCELLED;
}

}  // namespace

// Callers test this before they use libpulse, so they can report the loader's reason instead of
// the generic answers of the forwarders.
const Status& pulse_library() { return library().load(); }

// Acts on the one shared library object, so the change applies to the whole process and not to a
// single connection.
void use_pulse_soname_for_testing(const char* soname) { library().use_soname_for_testing(soname); }

}  // namespace zandrel::platform::pulse

namespace zp = zandrel::platform::pulse;

extern "C" {

// The forwarders stand at global scope, outside the namespace that holds `library`, `unavailable`
// and the slots, so the macro is told where to find them through `zp`. For `pa_strerror` the
// variadic part carries the result const char*, the parameters (int error) and the arguments
// (error).
#define ZN_PULSE_FORWARD(name, ...) ZN_SYSTEM_LIBRARY_FORWARD(zp, name, __VA_ARGS__)
// C linkage gives each forwarder the same symbol that the libpulse header declares, so ordinary
// calls elsewhere in the program bind to it with no change at the call site. As that header is
// included above, a list entry whose types disagree with the declaration fails to compile.
ZN_PULSE_FUNCTIONS(ZN_PULSE_FORWARD)
#undef ZN_PULSE_FORWARD

}  // extern "C"
