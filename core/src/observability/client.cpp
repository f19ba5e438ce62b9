/*
 * Gathers events, breadcrumbs, sessions and crash files and sends them as envelopes through one
 * transport. An event is sampled, filled in from the scope and the breadcrumb trail, passed to the
 * `before_send` hook and then queued; envelopes made elsewhere enter through `forward_envelope`,
 * which fills in their items and rebuilds them. Without a usable DSN the client is inactive and
 * has no transport, so the entry points test `active_` first. `create` comes before `start`, and
 * `close` ends the session before it shuts the transport down.
 */
#include "observability/client.hpp"

#include <cstdlib>
#include <random>
#include <vector>

#include "base/log.hpp"
#include "base/random.hpp"
#include "base/time_format.hpp"
#include "observability/crash_handler.hpp"

namespace zandrel::observability {
namespace {

// Overlays belong to the thread that pushed them; an event captured on another thread does not get
// them.
thread_local std::vector<Scope> tl_scopes;

std::mutex g_client_mutex;
std::shared_ptr<Client> g_client;
// Mirrors whether `g_client` is active, so that `active_client` can answer without the mutex while
// reporting is off.
std::atomic<bool> g_has_active{false};

// The draw lies in [0, 1): at a rate of 0.25 a draw of 0.2 is sent and one of 0.25 is dropped.
// Rates at or beyond the ends need no draw.
bool sample(double rate) {
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < rate;
}

std::string_view session_status_text(SessionStatus s) {
  switch (s) {
    case SessionStatus::Ok: return "ok";
    case SessionStatus::Exited: return "exited";
    case SessionStatus::Crashed: return "crashed";
    case SessionStatus::Abnormal: return "abnormal";
  }
  return "ok";
}

}  // namespace

// Pushes must end in reverse order and on the thread that made them, since the destructor drops
// whatever is on top. A further push can move the vector's elements, so a reference from `scope()`
// must not be kept across one.
Client::ScopedPush::ScopedPush() { tl_scopes.emplace_back(); }
Client::ScopedPush::~ScopedPush() { tl_scopes.pop_back(); }
Scope& Client::ScopedPush::scope() { return tl_scopes.back(); }

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Client::~Client() {
  // The handler is process-wide; only the client that installed it takes it down.
  if (crash_handler_installed_) crash::uninstall();
}

Clock& Client::clock() const { return options_.clock ? *options_.clock : SystemClock::instance(); }

// An empty or unreadable DSN still gives a client, just an inactive one. A transport that cannot
// be created is the case that fails.
Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  std::shared_ptr<Client> c(new Client(std::move(options)));
  if (c->options_.dsn.empty()) return c;
  auto dsn = parse_dsn(c->options_.dsn);
  if (!dsn) return c;  // reported by the start-up log line; the client just stays inactive
  c->dsn_ = *dsn;
  if (c->options_.transport) {
    c->transport_ = c->options_.transport;
  } else {
    HttpTransportOptions t;
    t.dsn = *dsn;
    t.clock = c->options_.clock;
    ZN_TRY_ASSIGN(auto transport, HttpTransport::create(std::move(t)));
    c->transport_ = std::move(transport);
  }
  c->active_ = true;
  return c;
}

void Client::start() {
  if (!active_) return;
  // Sent before the session starts, so that a crash of an earlier run does not raise this
  // session's error count.
  send_pending_crashes();
  if (options_.auto_session) start_session();
  if (!options_.crash_dir.empty() && !crash_handler_installed_) {
    if (crash::install(options_.crash_dir)) {
      // The flag has to be set first: `refresh_crash_context` does nothing without it.
      crash_handler_installed_ = true;
      refresh_crash_context();
    }
  }
}

void Client::add_breadcrumb(Breadcrumb breadcrumb) {
  if (!active_) return;
  // The hook runs before the lock is taken, so it may read the trail itself. It can change the
  // breadcrumb or drop it.
  if (options_.before_breadcrumb) {
    auto kept = options_.before_breadcrumb(std::move(breadcrumb));
    if (!kept) return;
    breadcrumb = std::move(*kept);
  }
  std::lock_guard lock(crumbs_mutex_);
  // Added first and trimmed from the front after: with a limit of 100 the 101st pushes out the
  // oldest, and with a limit of 0 nothing stays.
  crumbs_.push_back(std::move(breadcrumb));
  while (crumbs_.size() > options_.max_breadcrumbs) crumbs_.pop_front();
}

std::deque<Breadcrumb> Client::breadcrumbs() const {
  std::lock_guard lock(crumbs_mutex_);
  return crumbs_;
}

void Client::configure_scope(const std::function<void(Scope&)>& f) {
  if (!active_) return;
  {
    // `f` runs on a copy with the scope unlocked: what it logs reaches the log bridge, which reads the
    // scope. Changes still apply one at a time.
    std::lock_guard serial(configure_mutex_);
    Scope changed = scope();
    f(changed);
    std::lock_guard lock(scope_mutex_);
    scope_ = std::move(changed);
  }
  // Called after both locks are released, as it takes `scope_mutex_` again through `scope()`.
  refresh_crash_context();
}

Scope Client::scope() const {
  std::lock_guard lock(scope_mutex_);
  return scope_;
}

// The result is empty when the client is off or closed or the event is sampled out. An event that
// `before_send` drops still returns its id.
std::string Client::capture_event(Event event) {
  if (!active_ || closed_) return {};
  std::string id = event.event_id.empty() ? new_event_id() : event.event_id;
  event.event_id = id;
  if (!sample(options_.sample_rate)) return {};
  send_event_now(std::move(event), true);
  return id;
}

std::string Client::capture_message(std::string message, Level level) {
  Event e;
  e.level = level;
  e.message = std::move(message);
  return capture_event(std::move(e));
}

// Tests neither `active_` nor `closed_`: the caller must know that the transport exists.
// `apply_scope` is false for crash files, which describe another run.
void Client::send_event_now(Event event, bool apply_scope) {
  if (event.event_id.empty()) event.event_id = new_event_id();
  if (event.timestamp == std::chrono::system_clock::time_point{}) event.timestamp = clock().wall_now();
  if (apply_scope) {
    Scope s = scope();
    // Merged from the outermost push to the innermost, on a copy, so the shared scope stays
    // unchanged.
    for (const auto& overlay : tl_scopes) s.merge_from(overlay);
    for (const auto& [k, v] : s.tags) event.tags.try_emplace(k, v);
    for (const auto& [k, v] : s.extra.items())
      if (!event.extra.contains(k)) event.extra[k] = v;
    if (!event.user) event.user = s.user;
    // The level works the other way round from tags, extra and user: the scope's value replaces
    // the event's own.
    if (s.level) event.level = *s.level;
    auto trail = breadcrumbs();
    event.breadcrumbs.assign(trail.begin(), trail.end());
  }
  if (event.release.empty()) event.release = options_.release;
  if (event.environment.empty()) event.environment = options_.environment;
  if (!event.contexts.contains("os")) event.contexts["os"] = json::Value{{"name", options_.platform.os}};
  if (!event.contexts.contains("device")) event.contexts["device"] = json::Value{{"arch", options_.platform.arch}};
  // The hook sees the completed event. Errors are counted after it, so a dropped event does not
  // count and a level the hook changed is the one that matters.
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return;
    event = std::move(*kept);
  }
  if (event.level == Level::Error || event.level == Level::Fatal) {
    std::lock_guard lock(session_mutex_);
    if (session_) ++session_->errors;
  }
  std::string payload = json::to_string(event_to_json(event));
  transport_->send({"error", make_envelope(event.event_id, "event", payload)});
}

namespace {

// The rate-limit category of an envelope, from its first item.
std::string category_of(std::string_view type) {
  if (type == "event") return "error";
  if (type == "session" || type == "sessions") return "session";
  if (type == "transaction") return "transaction";
  if (type == "attachment") return "attachment";
  if (type == "feedback") return "feedback";
  if (type == "replay_event" || type == "replay_recording") return "replay";
  return "default";
}

// Invalid UTF-8 is replaced; the library's default would throw. The output has no line breaks,
// which an envelope header needs, as a newline ends it.
std::string dump_json(const json::Value& v) { return v.dump(-1, ' ', false, json::Value::error_handler_t::replace); }

}  // namespace

// How much is filled in depends on the type: events and feedback get everything, transactions and
// replay events only release and environment, and other items come back byte for byte. Values
// already in the item win. Thread overlays are not used, only the client's own scope.
Result<std::string> Client::with_scope(std::string_view type, const std::string& payload) const {
  const bool event_like = type == "event" || type == "feedback";
  if (!event_like && type != "transaction" && type != "replay_event") return payload;
  // Read with the bounded reader: the item comes from a page, and a reader (or a copy, or a dump) that
  // recurses once per level runs the thread out of stack on a few hundred kilobytes of brackets.
  auto parsed = json::parse(payload);
  if (!parsed) {
    if (json::is_nesting_error(parsed.error())) return fail(std::string(kReportTooDeep), ErrorKind::Parse);
    return payload;  // not JSON we read: the service judges it, as it arrived
  }
  json::Value item = std::move(*parsed);
  if (!item.is_object()) return payload;
  if (!item.contains("release")) item["release"] = options_.release;
  if (!item.contains("environment")) item["environment"] = options_.environment;
  if (!event_like) return dump_json(item);

  const Scope s = scope();
  // A missing key is created as null and becomes an object on the next line. Tags of another kind,
  // such as an array, are left as they came.
  json::Value& tags = item["tags"];
  if (tags.is_null()) tags = json::Value::object();
  if (tags.is_object())
    for (const auto& [k, v] : s.tags)
      if (!tags.contains(k)) tags[k] = v;
  if (s.user && !item.contains("user")) item["user"] = json::Value{{"id", s.user->id}};
  json::Value& contexts = item["contexts"];
  if (contexts.is_null()) contexts = json::Value::object();
  if (contexts.is_object()) {
    if (!contexts.contains("os")) contexts["os"] = json::Value{{"name", options_.platform.os}};
    if (!contexts.contains("device")) contexts["device"] = json::Value{{"arch", options_.platform.arch}};
  }
  // The page keeps no trail of its own: it hands every breadcrumb to ours.
  const auto has_crumbs = [&] {
    // Both forms count, a bare array and an object with a "values" array. Null or an empty list
    // counts as no trail and is replaced by ours.
    const auto it = item.find("breadcrumbs");
    if (it == item.end() || it->is_null()) return false;
    if (it->is_array()) return !it->empty();
    const auto values = it->is_object() ? it->find("values") : it->end();
    return it->is_object() && values != it->end() && values->is_array() && !values->empty();
  };
  if (!has_crumbs()) {
    json::Value values = json::Value::array();
    for (const auto& b : breadcrumbs()) values.push_back(breadcrumb_to_json(b));
    if (!values.empty()) item["breadcrumbs"] = json::Value{{"values", std::move(values)}};
  }
  return dump_json(item);
}

// `done` is called at once, on the calling thread, when the report is refused; otherwise it goes
// to the transport with the envelope.
void Client::forward_envelope(std::string envelope, std::function<void(Status)> done) {
  const auto refuse = [&](std::string text) {
    if (done) done(fail(std::move(text)));
  };
  if (!active_ || closed_) return refuse(std::string(kReportingOff));
  // Tested before parsing, so an oversized report costs no parse. Exactly the limit is still
  // accepted.
  if (envelope.size() > options_.max_forwarded_envelope_bytes)
    return refuse("The report is larger than " + std::to_string(options_.max_forwarded_envelope_bytes) +
                  " bytes; it was not sent");
  auto parsed = parse_envelope(envelope);
  if (!parsed && json::is_nesting_error(parsed.error())) return refuse(std::string(kReportTooDeep));
  if (!parsed || parsed->items.empty()) return refuse("The report is not an envelope; it was not sent");

  // The header is built anew: a string `event_id` is carried over, other fields are dropped, and
  // the sending time comes from our clock.
  json::Value header = json::Value::object();
  if (const auto id = parsed->header.find("event_id"); id != parsed->header.end() && id->is_string())
    header["event_id"] = *id;
  header["sent_at"] = time::rfc3339_utc_fixed(clock().wall_now(), 3, time::Zone::Z);
  std::string rebuilt = dump_json(header);
  rebuilt += '\n';
  for (const auto& item : parsed->items) {
    auto scoped = with_scope(item.type, item.payload);
    // One refused item refuses the whole envelope. Nothing has been sent yet, as the transport is
    // called only after the loop.
    if (!scoped) return refuse(scoped.error().text());
    const std::string& payload = *scoped;
    json::Value h = item.header;
    // The length is in bytes and must match the payload after filling in. A transaction of "{}" (2
    // bytes) with release "1.0" and environment "prod" grows to 38.
    h["length"] = payload.size();
    rebuilt += dump_json(h);
    rebuilt += '\n';
    rebuilt += payload;
    rebuilt += '\n';
  }
  // The first item decides for the whole envelope: an event followed by an attachment counts as
  // "error".
  transport_->send({category_of(parsed->items.front().type), std::move(rebuilt), std::move(done)});
}

Status Client::add_breadcrumb_json(const json::Value& breadcrumb) {
  auto b = breadcrumb_from_json(breadcrumb);
  // Checked before `active_`, so a malformed breadcrumb gives the same error whether reporting is
  // on or off.
  if (!b) return fail("A breadcrumb must be an object", ErrorKind::Parse);
  if (!active_) return ok();  // reporting off: kept nowhere, as our own breadcrumbs
  if (b->timestamp == std::chrono::system_clock::time_point{}) b->timestamp = clock().wall_now();
  add_breadcrumb(std::move(*b));
  return ok();
}

void Client::start_session() {
  if (!active_) return;
  {
    std::lock_guard lock(session_mutex_);
    // A running session is kept, so a second call neither replaces it nor sends another first
    // update.
    if (session_) return;
    session_ = Session{random::uuid_v4(), clock().wall_now(), clock().now(), 0, false};
  }
  // Sent outside the block above, because `send_session_update` locks `session_mutex_` itself.
  send_session_update(true);
}

void Client::send_session_update(bool init) {
  json::Value s = json::Value::object();
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return;
    s["sid"] = session_->sid;
    s["init"] = init;
    s["started"] = time::rfc3339_utc_fixed(session_->started, 3, time::Zone::Z);
    s["timestamp"] = time::rfc3339_utc_fixed(clock().wall_now(), 3, time::Zone::Z);
    s["status"] = "ok";
    s["errors"] = session_->errors;
    s["attrs"] = json::Value{{"release", options_.release}, {"environment", options_.environment}};
  }
  transport_->send({"session", make_envelope("", "session", json::to_string(s))});
}

// Does not test `closed_`, since `close` sets that flag before it calls this.
void Client::end_session(SessionStatus status) {
  if (!active_) return;
  json::Value s = json::Value::object();
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return;
    // The duration comes from two `clock().now()` readings, not from the wall times reported as
    // start and timestamp.
    auto secs = std::chrono::duration<double>(clock().now() - session_->started_mono).count();
    s["sid"] = session_->sid;
    s["init"] = false;
    s["started"] = time::rfc3339_utc_fixed(session_->started, 3, time::Zone::Z);
    s["timestamp"] = time::rfc3339_utc_fixed(clock().wall_now(), 3, time::Zone::Z);
    s["status"] = session_status_text(status);
    s["errors"] = session_->errors;
    s["duration"] = secs;
    s["attrs"] = json::Value{{"release", options_.release}, {"environment", options_.environment}};
    // Cleared under the same lock that read it, so of two callers only one sends the final update.
    session_.reset();
  }
  transport_->send({"session", make_envelope("", "session", json::to_string(s))});
}

bool Client::flush(std::chrono::milliseconds timeout) {
  if (!active_) return true;
  return transport_->flush(timeout);
}

void Client::close(std::chrono::milliseconds timeout) {
  // Setting the flag first turns new events and forwarded envelopes away while the session ends.
  // `exchange` lets one caller through; later calls return without waiting.
  if (!active_ || closed_.exchange(true)) return;
  end_session(SessionStatus::Exited);
  transport_->shutdown(timeout);
}

std::size_t Client::send_pending_crashes() {
  if (!active_ || options_.crash_dir.empty()) return 0;
  std::size_t sent = 0;
  for (auto& file : crash::collect(options_.crash_dir)) {
    Event e = crash::to_event(file);
    e.release = e.release.empty() ? options_.release : e.release;
    send_event_now(std::move(e), false);
    std::error_code ec;
    // The file is removed once its event has been handed on, also when `before_send` dropped it.
    // The error code keeps a failed removal from throwing.
    std::filesystem::remove(file.path, ec);
    ++sent;
  }
  return sent;
}

// Prepared ahead and handed over as finished text, so it must be called again after each scope
// change. Thread overlays are not part of it.
void Client::refresh_crash_context() {
  if (!crash_handler_installed_) return;
  // What a crash file carries of this run: everything an event of this process would, without the
  // breadcrumbs (they change too often to keep ready for a signal handler).
  Event skeleton;
  skeleton.release = options_.release;
  skeleton.environment = options_.environment;
  Scope s = scope();
  skeleton.tags = s.tags;
  skeleton.extra = s.extra;
  skeleton.user = s.user;
  skeleton.contexts["os"] = json::Value{{"name", options_.platform.os}};
  skeleton.contexts["device"] = json::Value{{"arch", options_.platform.arch}};
  crash::set_context(json::to_string(event_to_json(skeleton)));
}

void set_client(std::shared_ptr<Client> client) {
  std::lock_guard lock(g_client_mutex);
  // Set under the mutex together with the pointer. A null client is allowed and turns reporting
  // off.
  g_has_active = client && client->is_active();
  g_client = std::move(client);
}

std::shared_ptr<Client> current_client() {
  std::lock_guard lock(g_client_mutex);
  return g_client;
}

std::shared_ptr<Client> active_client() {
  if (!g_has_active.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_client_mutex);
  // Asked again under the lock, because the client may have been replaced since the flag was read.
  // The returned pointer keeps the client alive for the caller.
  return g_client && g_client->is_active() ? g_client : nullptr;
}

bool run_selftest_if_requested(Client& client) {
  const char* v = std::getenv("ZANDREL_SENTRY_SELFTEST");
  if (!v || std::string_view(v) != "1") return false;
  log::info("zandrel", "ZANDREL_SENTRY_SELFTEST=1 — emitting test event");
  client.capture_message("zandrel sentry selftest", Level::Info);
  client.end_session(SessionStatus::Exited);
  // Comes last so that the wait, five seconds at most, covers both the event and the session's
  // end.
  client.flush(std::chrono::seconds(5));
  return true;
}

}  // namespace zandrel::observability
