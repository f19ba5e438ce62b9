/*
 * Checks how a finished HTTP exchange turns into breadcrumbs and events. report_http_failure()
 * leaves a breadcrumb for the exchange, then sends an event for a failure unless one with the same
 * key went out recently, in which case a second, rate-limited breadcrumb stands in for it. The
 * table tests cover the helpers that shape those records: the endpoint name used in messages and
 * tags, the URL stripped of private parts, and the kind given to a transport error. The fixture's
 * fake clock does not move here, so a key stays blocked for the rest of its test.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zandrel::observability {
namespace {

using testing::RecordingClientTest;
using HttpReportTest = RecordingClientTest;

// Four failures give three events because the key is made of method, endpoint and status class.
// The 410 shares GET, auth.me and 4xx with the 404 before it and is held back, while the 500
// differs in class and the POST in method.
TEST_F(HttpReportTest, StatusFailuresAreCapturedOncePerClass) {
  report_http_failure("GET", "https://api.example/auth/me?token=secret#frag", 404, 12, std::nullopt);
  EXPECT_TRUE(HTTP_FAILURE_REPORTED);
  report_http_failure("GET", "https://api.example/auth/me", 410, 3, std::nullopt);
  report_http_failure("GET", "https://api.example/auth/me", 500, 4, std::nullopt);
  report_http_failure("POST", "https://api.example/auth/me", 404, 4, std::nullopt);

  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].message, "http.GET.auth.me -> 404");
  EXPECT_EQ(ev[0].level, Level::Warning);
  EXPECT_EQ(ev[0].tag("error.category"), "api");
  EXPECT_EQ(ev[0].tag("http.endpoint"), "auth.me");
  EXPECT_EQ(ev[0].tag("http.method"), "GET");
  EXPECT_EQ(ev[0].tag("http.status_class"), "4xx");
  EXPECT_EQ(ev[0].extra.at("http.url"), "https://api.example/auth/me");
  EXPECT_EQ(ev[0].extra.at("http.status"), 404);
  EXPECT_EQ(ev[1].message, "http.GET.auth.me -> 500");
  EXPECT_EQ(ev[1].level, Level::Error);
  EXPECT_EQ(ev[2].message, "http.POST.auth.me -> 404");  // another method, another key

  // The exchange breadcrumbs, and the rate-limited one in place of the 410 event.
  auto c = crumbs();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[0].type, "http");
  EXPECT_EQ(c[0].level, Level::Warning);
  EXPECT_EQ(json::to_string(c[0].data),
            R"({"method":"GET","url":"https://api.example/auth/me","status_code":404,"duration_ms":12})");
  // The 410 leaves two breadcrumbs, its exchange at index 1 and this one at index 2, which pushes
  // the 500's to index 3.
  EXPECT_EQ(c[2].message, "http.GET.auth.me -> 410 (rate-limited)");
  EXPECT_EQ(json::to_string(c[2].data), R"({"url":"https://api.example/auth/me","status_code":410,"method":"GET"})");
  EXPECT_EQ(c[3].level, Level::Error);  // the 500's own breadcrumb
}

TEST_F(HttpReportTest, TransportFailures) {
  report_http_failure("POST", "https://api.example/polish", std::nullopt, 30000, "operation timed out");
  // The error kind is not part of the key: this dns failure is suppressed by the timeout before
  // it, and its kind survives only in the breadcrumb checked below.
  report_http_failure("POST", "https://api.example/polish", std::nullopt, 1, "Could not resolve host");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].message, "http.POST.polish -> transport_error");
  EXPECT_EQ(ev[0].level, Level::Warning);
  EXPECT_EQ(ev[0].tag("http.failure"), "transport");
  EXPECT_EQ(ev[0].extra.at("http.error_kind"), "timeout");
  EXPECT_EQ(last_crumb().message, "http.POST.polish -> transport_error (rate-limited)");
  EXPECT_EQ(json::to_string(last_crumb().data),
            R"({"url":"https://api.example/polish","method":"POST","error_kind":"dns"})");
  EXPECT_TRUE(HTTP_FAILURE_REPORTED);
}

TEST_F(HttpReportTest, SuccessLeavesOnlyTheBreadcrumb) {
  report_http_failure("GET", "https://api.example/sync", 200, 5, std::nullopt);
  // Error text beside a status below 400 does not make the exchange a failure, so a redirect with
  // "odd" sends nothing.
  report_http_failure("GET", "https://api.example/sync", 302, 5, "odd");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(HTTP_FAILURE_REPORTED);
  EXPECT_EQ(crumbs().size(), 2u);
  EXPECT_EQ(crumbs()[0].level, Level::Info);
}

// When both a status and an error text are given, the status decides: the event is tagged 5xx and
// not treated as a transport failure.
TEST_F(HttpReportTest, StatusWithErrorTextIsAStatusFailure) {
  report_http_failure("GET", "https://api.example/vocabulary", 503, 5, "body read failed");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].tag("http.status_class"), "5xx");
}

// Matching is case-sensitive and goes by the path, with "other" as the fallback. Order matters
// where one path begins with another: login-init has to be told apart from login.
TEST(EndpointName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://a/auth/desktop/refresh", "auth.refresh"},
      {"https://a/auth/desktop/callback", "auth.callback"},
      {"https://a/auth/desktop/exchange", "auth.exchange"},
      {"https://a/auth/desktop/login-init", "auth.login_init"},
      {"https://a/auth/desktop/login", "auth.login"},
      {"https://a/auth/me", "auth.me"},
      {"https://a/auth/logout", "auth.logout"},
      {"https://a/auth/other", "auth.other"},
      {"https://a/transcription/audio", "transcription.upload"},
      {"https://a/v1/transcriptions", "transcription.upload"},
      {"https://a/transcribe", "transcription.upload"},
      {"https://a/polish", "polish"},
      {"https://a/vocabulary/x", "vocabulary"},
      {"https://a/sync", "sync"},
      {"https://a/repo/models/x.bin", "model.download"},
      {"https://a/AUTH/me", "other"},
      {"https://a/", "other"},
  };
  set_model_host("");
  for (const auto& [url, name] : cases) EXPECT_EQ(endpoint_name(url), name) << url;
  // The model host is process-wide, so it is emptied before the table and again at the end. With
  // it set, a file on that host counts as a model download even without /models/ in its path.
  set_model_host("models.example");
  EXPECT_EQ(endpoint_name("https://models.example/ggml-base.bin"), "model.download");
  EXPECT_EQ(endpoint_name("https://models.example/auth/me"), "auth.me");  // earlier rows win
  set_model_host("");
}

// An absolute URL loses its user info, query and fragment, and is normalised: scheme and host in
// lower case, the default port dropped, dot segments resolved (/a/./b/../c becomes /a/c) and
// spaces escaped. Text that is not a full URL is just cut at the first ? or #, as abc?x#y becomes
// abc.
TEST(SanitizeUrl, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://API.Example.com/auth/me?code=1#x", "https://api.example.com/auth/me"},
      {"https://api.example.com:443", "https://api.example.com/"},
      {"http://127.0.0.1:8080/a/./b/../c?x", "http://127.0.0.1:8080/a/c"},
      {"https://user:pw@host/p", "https://host/p"},
      {"HTTPS://host/a b", "https://host/a%20b"},
      {"abc?x#y", "abc"},
      {"/relative/path?q", "/relative/path"},
      {"https://?x", "https://"},
      {"no-query", "no-query"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_url(in), out) << in;
}

// The checks have an order: "dns error: connect failed" also mentions connecting but has to come
// out as dns. Text that fits no kind falls back to "transport".
TEST(TransportErrorKind, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"operation timed out", "timeout"},   {"Timeout was reached", "timeout"},
      {"dns error: connect failed", "dns"}, {"Could not resolve host", "dns"},
      {"TLS handshake failed", "tls"},      {"SSL certificate problem", "tls"},
      {"Connection refused", "connection"}, {"Failed to connect", "connection"},
      {"broken pipe", "transport"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(transport_error_kind(in), out) << in;
}

}  // namespace
}  // namespace zandrel::observability
