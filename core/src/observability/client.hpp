#pragma once
// Our error-reporting client: it speaks the reporting service's public envelope protocol to the DSN.
//
// Model: one process-wide scope (tags, extras, user) that every thread shares, plus temporary scopes a
// thread pushes for one capture (`ScopedPush`), a trail of the last `max_breadcrumbs` breadcrumbs, event
// sampling, a before-send hook, one release-health session per run, forwarding of the windows' own
// envelopes and breadcrumbs, and a crash handler whose crash files are sent at the next start.
//
// Threads: every member may be called from any thread. Captures never block on the network: the
// transport queues. Nothing here logs while a log record is being turned into a report.
// With no usable DSN the client is inactive: every operation returns at once and nothing is kept.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "observability/dsn.hpp"
#include "observability/event.hpp"
#include "observability/platform_info.hpp"
#include "observability/transport.hpp"

namespace zandrel::observability {

// What a transaction sampler sees of a transaction being started.
struct TransactionContext {
  std::string name;
  std::string operation;
};

enum class SessionStatus { Ok, Exited, Crashed, Abnormal };

struct ClientOptions {
  std::string dsn;  // empty or unparsable: the client stays inactive
  std::string release{kRelease};
  std::string environment = "production";
  double sample_rate = 1.0;         // share of events kept
  double traces_sample_rate = 0.1;  // used when no traces sampler is set
  std::size_t max_breadcrumbs = 200;
  std::function<std::optional<Event>(Event)> before_send;
  std::function<float(const TransactionContext&)> traces_sampler;
  std::function<std::optional<Breadcrumb>(Breadcrumb)> before_breadcrumb;
  bool auto_session = true;
  // Folder of crash files written by the crash handler; empty: no crash handling.
  std::filesystem::path crash_dir;
  // Where envelopes go; null: an HTTP transport to the DSN.
  std::shared_ptr<Transport> transport;
  Clock* clock = nullptr;  // the system clock when null
  PlatformStrings platform = build_platform();
  // Envelopes handed over by the windows larger than this are refused.
  std::size_t max_forwarded_envelope_bytes = 1 << 20;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Parses the DSN and builds the transport; no request is sent yet. A bad DSN is not a failure: the
  // client is made inactive.
  static Result<std::shared_ptr<Client>> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool is_active() const { return active_; }
  [[nodiscard]] const ClientOptions& options() const { return options_; }

  // Starts the run: sends the crash files of earlier runs, starts the release-health session
  // (auto_session) and installs the crash handler (when a crash folder is set).
  void start();

  void add_breadcrumb(Breadcrumb breadcrumb);
  [[nodiscard]] std::deque<Breadcrumb> breadcrumbs() const;

  // Changes the process-wide scope: `f` edits a copy (with no lock of the scope held, so it may log),
  // which then replaces the scope. Changes run one at a time; `f` must not call configure_scope.
  void configure_scope(const std::function<void(Scope&)>& f);
  [[nodiscard]] Scope scope() const;

  // A temporary scope on the calling thread, in force until the guard ends; captures on this thread
  // see it on top of the process-wide scope, captures on other threads never do.
  class ScopedPush {
   public:
    ScopedPush();
    ~ScopedPush();
    ScopedPush(const ScopedPush&) = delete;
    ScopedPush& operator=(const ScopedPush&) = delete;
    Scope& scope();
  };

  // Fills the event from the scopes in force and the breadcrumb trail, samples it, passes it through
  // the before-send hook and queues it. Returns the event id, or empty when nothing was sent.
  std::string capture_event(Event event);
  std::string capture_message(std::string message, Level level);

  // The windows' own reports. An envelope is sent to our DSN only, through our transport (its rate
  // limits and queue), with the header our own reports carry (the event id and the time sent; the
  // page's DSN, trace and SDK lines are dropped); its events and feedback get what ours get from the
  // process-wide scope where the page left it out (release, environment, tags, user, the os and device
  // contexts, and our breadcrumb trail, which holds the pages' breadcrumbs too). `done` (may be empty)
  // learns once whether the service took it, or why it was not sent: reporting off
  // (kReportingOff), too large, not an envelope, nested too deeply (kReportTooDeep: every header line and
  // every item the scope is added to is read with the bounded reader), or the transport's reason. An item
  // that is not JSON is passed on as it came. A breadcrumb (JSON object in
  // the service's breadcrumb form) joins our trail; one that is not an object is refused.
  void forward_envelope(std::string envelope, std::function<void(Status)> done = {});
  Status add_breadcrumb_json(const json::Value& breadcrumb);

  void start_session();
  void end_session(SessionStatus status);

  bool flush(std::chrono::milliseconds timeout);
  // Ends the session (exited) if one runs, flushes within `timeout` and stops the transport.
  void close(std::chrono::milliseconds timeout);

  // Sends every crash file in the crash folder and removes it; returns how many were sent.
  std::size_t send_pending_crashes();

 private:
  explicit Client(ClientOptions options);
  void send_event_now(Event event, bool apply_scope);
  // A forwarded item's payload with what the scope adds (see forward_envelope).
  // Fails with kReportTooDeep for an item nested too deeply.
  Result<std::string> with_scope(std::string_view type, const std::string& payload) const;
  void send_session_update(bool init);
  void refresh_crash_context();
  Clock& clock() const;

  ClientOptions options_;
  std::optional<Dsn> dsn_;
  bool active_ = false;
  std::shared_ptr<Transport> transport_;
  std::mutex configure_mutex_;  // one configure_scope at a time
  mutable std::mutex scope_mutex_;
  Scope scope_;
  mutable std::mutex crumbs_mutex_;
  std::deque<Breadcrumb> crumbs_;
  std::mutex session_mutex_;
  struct Session {
    std::string sid;
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::time_point started_mono;
    std::uint64_t errors = 0;
    bool init_sent = false;
  };
  std::optional<Session> session_;
  std::atomic<bool> closed_{false};
  bool crash_handler_installed_ = false;
};

// What a forwarded envelope is answered when the client is inactive (no usable DSN) or closed.
inline constexpr std::string_view kReportingOff = "Error reporting is turned off in this build; nothing was sent";
// What a forwarded envelope is answered when a header line or a JSON item that the client reads nests
// json::kMaxDepth levels or more.
inline constexpr std::string_view kReportTooDeep = "The report is nested too deeply; it was not sent";

// The client every facade call uses; none at process start (inactive).
void set_client(std::shared_ptr<Client> client);
std::shared_ptr<Client> current_client();
// The current client when it is active, else null.
std::shared_ptr<Client> active_client();

// Start-up self-test: when ZANDREL_SENTRY_SELFTEST is exactly "1", sends "zandrel sentry selftest" at
// info level, ends the session and flushes (at most 5 s). Returns whether it ran.
bool run_selftest_if_requested(Client& client);

}  // namespace zandrel::observability
