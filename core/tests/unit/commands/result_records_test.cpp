// The records the commands answer, byte for byte: declared key order, every key present, null for what
// is absent, shortest 32-bit floats.
#include <gtest/gtest.h>

#include <limits>

#include "auth/api_request.hpp"
#include "commands/permission_status.hpp"
#include "observability/observability.hpp"
#include "transcription/download.hpp"
#include "usage/statistics/history_commands.hpp"
#include "wire/auth_state.hpp"

namespace zandrel::commands {
namespace {

// Builds every record first and then compares the written text with a literal, so a renamed key, a
// changed order or a key left out for a missing value fails its row.
TEST(ResultRecords, AreWrittenExactly) {
  using wire::AuthState;
  using wire::AuthStatus;
  using wire::AuthUser;
  // Sets only the fields that matter here; the others keep their defaults, which is why its row
  // still shows accessibility as true and the display server as null.
  permissions::PermissionStatus denied;
  denied.microphone_detail = "No microphone was detected.";
  denied.microphone_privacy_denied = true;
  denied.hotkey_backend = "xinput2";
  denied.hotkey_supported = false;
  denied.hotkey_detail = "Global shortcuts need an X11 session";
  // Its body is never set and must be written as null, while the text body below must come out as
  // a quoted JSON string.
  auth::api_request::ApiProxyResponse blank;
  blank.status = 204;
  auth::api_request::ApiProxyResponse text;
  text.status = 502;
  text.body = json::Value("Bad gateway");

  struct Case {
    const char* what;
    std::string written;
    const char* expected;
  };
  // The first percentage depends on 32-bit steps: 1/3 rounds to 0.33333334, and times 100 that
  // gives 33.333336, where rounding the exact quotient once would give 33.333332. A total of zero
  // gives 0.0 instead of a division by zero, and a count beyond its total is not capped at 100. An
  // expired session keeps its user and refresh token but reads as not authenticated, and a
  // negative expiry is written unchanged.
  const Case cases[] = {
      {"download 1 of 3", transcription::download_progress_json(1, 3),
       R"({"downloaded":1,"total":3,"percent":33.333336})"},
      {"download of nothing", transcription::download_progress_json(0, 0), R"({"downloaded":0,"total":0,"percent":0.0})"},
      {"download past its total", transcription::download_progress_json(std::numeric_limits<std::uint64_t>::max(), 1),
       R"({"downloaded":18446744073709551615,"total":1,"percent":1.8446744e21})"},
      {"signed out", AuthState{AuthStatus::Unauthenticated, std::nullopt, std::nullopt, std::nullopt, false}.to_json(),
       R"({"status":"unauthenticated","isAuthenticated":false,"user":null,"error":null,"tokenExpiryMs":null,)"
       R"("hasRefreshToken":false})"},
      {"user without roles",
       AuthState{AuthStatus::Authenticated, AuthUser{"u-1", "a@b.c", false, {}}, std::nullopt, -5, true}.to_json(),
       R"({"status":"authenticated","isAuthenticated":true,"user":{"id":"u-1","email":"a@b.c","emailVerified":false,)"
       R"("roles":[]},"error":null,"tokenExpiryMs":-5,"hasRefreshToken":true})"},
      {"expired session",
       AuthState{AuthStatus::SessionExpired, AuthUser{"u", "e", true, {"pro", "beta"}}, "Session expired.", std::nullopt,
                 true}
           .to_json(),
       R"({"status":"session_expired","isAuthenticated":false,"user":{"id":"u","email":"e","emailVerified":true,)"
       R"("roles":["pro","beta"]},"error":"Session expired.","tokenExpiryMs":null,"hasRefreshToken":true})"},
      {"blank pass-through body", blank.to_json(), R"({"status":204,"body":null})"},
      {"text pass-through body", text.to_json(), R"({"status":502,"body":"Bad gateway"})"},
      {"permission defaults", permissions::to_json(permissions::PermissionStatus{}),
       R"({"microphone":false,"microphone_detail":null,"microphone_privacy_denied":false,"accessibility":true,)"
       R"("injection_available":false,"display_server":null,"hotkey_backend":null,"hotkey_supported":true,)"
       R"("hotkey_detail":null,"desktop_session":null})"},
      {"permission denied", permissions::to_json(denied),
       R"({"microphone":false,"microphone_detail":"No microphone was detected.","microphone_privacy_denied":true,)"
       R"("accessibility":true,"injection_available":false,"display_server":null,"hotkey_backend":"xinput2",)"
       R"("hotkey_supported":false,"hotkey_detail":"Global shortcuts need an X11 session","desktop_session":null})"},
      {"update state", observability::to_json(observability::AppUpdateState{true, std::nullopt, "2.8.4"}),
       R"({"required":true,"minVersion":null,"currentVersion":"2.8.4"})"},
      {"cancelled export", usage::statistics::export_result_json({}), R"({"path":"","record_count":0})"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed. One
  // side is a std::string, so the contents are compared and not the pointers.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

}  // namespace
}  // namespace zandrel::commands
