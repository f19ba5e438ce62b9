/*
 * Links the logger to the error-reporting client and prepares events for sending. The installed
 * hook sorts each log record by level, target and message, then ignores it, adds a breadcrumb or
 * captures an event. before_send works on a single event: it drops known harmless messages, picks
 * the fingerprint, shortens long texts and fills in `dist`. traces_sampler separately chooses the
 * sampling rate of a transaction.
 */
#include "observability/log_bridge.hpp"

#include <algorithm>
#include <chrono>

namespace zandrel::observability {
namespace {

constexpr std::array<std::string_view, 2> kIgnoredPhrases = {
    "remove_tray called but no tray",
    "polish_last_transcription: Nothing to polish yet",
};
constexpr std::array<std::string_view, 7> kSampledTransactions = {
    "model.load",         "auth.callback",        "transcription.run",         "whisper.inference",
    "api.refresh_tokens", "api.transcribe_cloud", "audio.capture.stream_init",
};
constexpr std::size_t kCutAboveBytes = 1024;
// Counted in characters while the limit above is in bytes, so the kept part can take up to 1200
// bytes.
constexpr std::size_t kKeepChars = 300;
constexpr std::string_view kCutSuffix = " [truncated html/long body]";

bool starts_with_any(std::string_view target, const auto& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return target.starts_with(p); });
}

Level to_level(log::Level l) {
  switch (l) {
    case log::Level::Trace:
    case log::Level::Debug: return Level::Debug;
    case log::Level::Info: return Level::Info;
    case log::Level::Warn: return Level::Warning;
    // Off is grouped with Error here and in classify_log_record; the two need to agree.
    case log::Level::Error:
    case log::Level::Off: return Level::Error;
  }
  return Level::Error;
}

// Byte length of the first `n` UTF-8 characters of `s` (lead bytes counted, never splitting one).
std::size_t utf8_prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte counts as one, so the loop always advances.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // The limit keeps a character cut off at the end of the text from pushing the index past it.
    i = std::min(s.size(), i + len);
    ++chars;
  }
  return i;
}

void clean(std::optional<std::string>& text) {
  if (!text) return;
  if (auto replacement = sanitize_body(*text)) text = std::move(*replacement);
}

}  // namespace

LogDisposition classify_log_record(log::Level level, std::string_view target, std::string_view message) {
  // Noisy targets never become events: their errors are lowered to breadcrumbs, and for warnings
  // this outranks the watched list.
  const bool noisy = starts_with_any(target, kNoisyTargetPrefixes);
  switch (level) {
    case log::Level::Error:
    case log::Level::Off: return noisy ? LogDisposition::Breadcrumb : LogDisposition::Event;
    case log::Level::Warn:
      // Tested before the watched targets, so this warning stays a breadcrumb even if its target
      // is on that list.
      if (target.starts_with("zandrel_desktop_lib::injection") &&
          message.starts_with("Accessibility permissions not granted"))
        return LogDisposition::Breadcrumb;
      if (!noisy && starts_with_any(target, kWatchedTargetPrefixes)) return LogDisposition::Event;
      return LogDisposition::Breadcrumb;
    case log::Level::Info: return LogDisposition::Breadcrumb;
    case log::Level::Debug:
    case log::Level::Trace: return LogDisposition::Ignore;
  }
  return LogDisposition::Ignore;
}

CrashReport log_record_to_crash_report(const log::Record& record) {
  switch (classify_log_record(record.level, record.target, record.message)) {
    case LogDisposition::Ignore: return std::monostate{};
    case LogDisposition::Breadcrumb: {
      Breadcrumb b;
      b.type = "log";
      b.category = std::string(record.target);
      b.message = std::string(record.message);
      b.level = to_level(record.level);
      b.timestamp = std::chrono::system_clock::now();
      return b;
    }
    case LogDisposition::Event: {
      Event e;
      e.level = to_level(record.level);
      e.message = std::string(record.message);
      e.logger = std::string(record.target);
      return e;
    }
  }
  return std::monostate{};
}

int install_log_bridge() {
  return log::add_hook([](const log::Record& record) {
    // Cheap test first: most records are never wanted (debug, trace) or there is no client.
    if (classify_log_record(record.level, record.target, {}) == LogDisposition::Ignore) return;
    auto client = active_client();
    if (!client) return;
    auto report = log_record_to_crash_report(record);
    if (auto* b = std::get_if<Breadcrumb>(&report)) {
      client->add_breadcrumb(std::move(*b));
    } else if (auto* e = std::get_if<Event>(&report)) {
      client->capture_event(std::move(*e));
    }
  });
}

// Looks for the phrases anywhere in the message, the log entry and each exception value; one hit
// is enough.
bool is_ignored_event_message(const Event& event) {
  auto hit = [](const std::optional<std::string>& t) {
    return t && std::any_of(kIgnoredPhrases.begin(), kIgnoredPhrases.end(),
                            [&](std::string_view p) { return t->find(p) != std::string::npos; });
  };
  if (hit(event.message) || hit(event.logentry_message)) return true;
  return std::any_of(event.exceptions.begin(), event.exceptions.end(),
                     [&](const ExceptionValue& x) { return hit(x.value); });
}

// nullopt means the text can stay as it is. Text of exactly 1024 bytes stays, 1025 is cut, and an
// HTML doctype in any letter case triggers the cut at any length.
std::optional<std::string> sanitize_body(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool markup = lower.find("<!doctype") != std::string::npos;
  if (text.size() <= kCutAboveBytes && !markup) return std::nullopt;
  std::string out(text.substr(0, utf8_prefix_bytes(text, kKeepChars)));
  out += kCutSuffix;
  return out;
}

std::optional<Event> before_send(Event event) { return before_send(std::move(event), build_platform()); }

std::optional<Event> before_send(Event event, const PlatformStrings& platform) {
  // Runs first, on the full text, because a phrase beyond the first 300 characters would be gone
  // after the cut.
  if (is_ignored_event_message(event)) return std::nullopt;

  // The log entry is used only when there is no message at all; an empty message still counts as
  // one. This refers into `event`, so the fingerprint is chosen before clean() changes the text.
  const std::optional<std::string>& text = event.message ? event.message : event.logentry_message;
  auto tag = [&](const char* key) { return event.tag(key); };
  if (text && (text->find("No audio reached Zandrel") != std::string::npos ||
               text->find("mic_no_samples") != std::string::npos)) {
    event.fingerprint = {"mic_no_samples"};
  } else if (auto kind = tag("ux.failure_kind"); kind && kind->find("mic_no_samples") != std::string::npos) {
    event.fingerprint = {"mic_no_samples"};
  } else if (auto endpoint = tag("http.endpoint")) {
    // A transport failure is preferred over a status class: endpoint "sync" with class "5xx" gives
    // {"http", "sync", "5xx"}. With neither tag the event keeps the fingerprint it came with.
    if (auto failure = tag("http.failure")) {
      event.fingerprint = {"http", *endpoint, *failure};
    } else if (auto cls = tag("http.status_class")) {
      event.fingerprint = {"http", *endpoint, *cls};
    }
  }

  clean(event.message);
  clean(event.logentry_message);
  for (auto& x : event.exceptions) clean(x.value);

  // A `dist` that is already set is kept.
  if (!event.dist) event.dist = platform.default_dist();
  return event;
}

float traces_sampler(const TransactionContext& ctx) {
  // The name must match in full: "model.load" is sampled at 0.5, while "model.load.x" gets 0.1.
  const bool listed = std::find(kSampledTransactions.begin(), kSampledTransactions.end(), ctx.name) !=
                      kSampledTransactions.end();
  return listed ? 0.5f : 0.1f;
}

}  // namespace zandrel::observability
