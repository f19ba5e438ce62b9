/*
 * Turns a key listener's status into JSON text: one function writes the object into a writer its
 * caller owns, the other supplies a fresh writer and returns the text that
 * `get_ptt_listener_status` answers.
 */
#include "commands/key_records.hpp"

namespace zandrel::commands {

// Writes the whole object, braces included, so `w` must stand where a JSON value may begin.
void write_listener_status(json::Writer& w, const triggers::ListenerStatus& s) {
  // The order of this chain is the key order the header promises; a moved line changes the answer.
  w.begin_object()
      .key("state").string(s.state)
      .key("last_error").opt_string(s.last_error)
      .key("hook_thread_id").u64(s.hook_thread_id)
      .key("hook_handle_present").boolean(s.hook_handle_present)
      .key("last_key_event_ms").opt_u64(s.last_key_event_ms)
      .key("hotkey_backend").opt_string(s.hotkey_backend)
      .key("hotkey_supported").boolean(s.hotkey_supported)
      .key("hotkey_detail").opt_string(s.hotkey_detail)
      .key("display_server").opt_string(s.display_server)
      .key("desktop_session").opt_string(s.desktop_session)
      .key("push_to_talk_key").opt_string(s.push_to_talk_key)
      .key("toggle_recording_key").opt_string(s.toggle_recording_key)
      .key("paused").boolean(s.paused)
      .key("hook_callback_panics").u64(s.hook_callback_panics)
      .end_object();
}

std::string listener_status_json(const triggers::ListenerStatus& s) {
  json::Writer w;
  write_listener_status(w, s);
  return std::move(w).str();
}

}  // namespace zandrel::commands
