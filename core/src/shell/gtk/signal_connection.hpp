#pragma once
// A GLib signal handler, and a signal's emission hook, as owned values: dropping one (or assigning
// another over it) disconnects it. An object that connects handlers to a GObject keeps them as members
// and never counts handler ids by hand; declared after the members the handlers use, they go first.
// The instance a handler is connected to must outlive the connection (or the connection is dropped
// first). Main thread.

#include <glib-object.h>

#include <utility>

namespace zandrel::shell {

class SignalConnection {
 public:
  SignalConnection() = default;
  // Connects `handler` to `signal` of `instance`, called with `data` (after the default handler with
  // G_CONNECT_AFTER).
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                   GConnectFlags flags = static_cast<GConnectFlags>(0))
      : instance_(instance), id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {}
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  // Idempotent.
  void disconnect() {
    if (id_ != 0) g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// A hook run at every emission of `signal` of `type`, on any instance.
class EmissionHook {
 public:
  EmissionHook() = default;
  EmissionHook(GType type, const char* signal, GSignalEmissionHook hook, gpointer data)
      : signal_(g_signal_lookup(signal, type)),
        id_(signal_ != 0 ? g_signal_add_emission_hook(signal_, 0, hook, data, nullptr) : 0) {}
  ~EmissionHook() { remove(); }
  EmissionHook(EmissionHook&& other) noexcept
      : signal_(std::exchange(other.signal_, 0)), id_(std::exchange(other.id_, 0)) {}
  EmissionHook& operator=(EmissionHook&& other) noexcept {
    if (this != &other) {
      remove();
      signal_ = std::exchange(other.signal_, 0);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  EmissionHook(const EmissionHook&) = delete;
  EmissionHook& operator=(const EmissionHook&) = delete;

  // Idempotent.
  void remove() {
    if (id_ != 0) g_signal_remove_emission_hook(signal_, id_);
    signal_ = 0;
    id_ = 0;
  }

 private:
  guint signal_ = 0;
  gulong id_ = 0;
};

}  // namespace zandrel::shell
