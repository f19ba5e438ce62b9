#pragma once
// The JSON answer of `get_ptt_listener_status`: one compact object with the fourteen keys in this order,
// every key always written (null for an absent text or time):
//   state, last_error, hook_thread_id, hook_handle_present, last_key_event_ms, hotkey_backend,
//   hotkey_supported, hotkey_detail, display_server, desktop_session, push_to_talk_key,
//   toggle_recording_key, paused, hook_callback_panics

#include <string>

#include "base/json.hpp"
#include "triggers/listener.hpp"

namespace zandrel::commands {

void write_listener_status(json::Writer& w, const triggers::ListenerStatus& s);
std::string listener_status_json(const triggers::ListenerStatus& s);

}  // namespace zandrel::commands
