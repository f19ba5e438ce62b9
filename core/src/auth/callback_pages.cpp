/*
 * Builds whole HTTP/1.1 answers as strings, with status line, headers and body together, so the
 * caller only has to send the bytes and close. Each HTML answer starts from a fixed PageText:
 * page() joins the head, style, badge, texts and shared ending in document order, and
 * html_response() then puts the header block in front. The plain-text refusal takes neither step.
 * No state is kept between calls, and since the inputs are constants, each function returns the
 * same bytes every time.
 */
#include "auth/callback_pages.hpp"

#include <fmt/format.h>

#include <string_view>

namespace zandrel::auth::service {

// Content-Length is taken from the body itself, here 21, so changing the text keeps the header
// right.
std::string refusal_response() {
  constexpr std::string_view body = "Invalid auth callback";
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     "400 Bad Request", body.size(), body);
}

namespace {

// The pages the browser is left with: self-contained (inline style and script, nothing loaded from
// elsewhere), dark, centred, with a button and a script that bring the app forward (its URL scheme).
// Only our own fixed texts go into them, never anything of the request or of the service's answer.
struct PageText {
  // The title, heading and line go into the markup without escaping, so a literal & or < in them
  // has to be written as an entity.
  std::string_view title;
  std::string_view heading;  // HTML
  std::string_view line;
  // Picks the badge's colour class and its icon together, so the two cannot disagree.
  bool signed_in;
};

constexpr PageText kSignedIn{"Zandrel - Signed In", "You&rsquo;re signed in", "Click below to return to Zandrel.", true};
constexpr PageText kNotCompleted{"Zandrel - Sign-in did not complete", "The sign-in did not complete",
                                 "Zandrel shows what went wrong. Try again from the app.", false};
// Shares title and heading with kNotCompleted; only the line below tells the user that the link,
// not the sign-in, was the problem.
constexpr PageText kOtherSignIn{"Zandrel - Sign-in did not complete", "The sign-in did not complete",
                                "This link belongs to an older or unknown sign-in. Start the sign-in again in Zandrel.",
                                false};

// Appended as it stands, never used as a format string: its single braces would be read as
// replacement fields by fmt and would all need doubling.
constexpr std::string_view kPageStyle = R"(<style>
  * { box-sizing: border-box; margin: 0; padding: 0; }
  html, body { height: 100%; }
  body { background: #0a0a0a; color: #ffffff; font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
         display: flex; align-items: center; justify-content: center; }
  .card { text-align: center; padding: 48px 32px; max-width: 420px; }
  .badge { width: 72px; height: 72px; border-radius: 50%; display: flex; align-items: center; justify-content: center;
           margin: 0 auto 24px; animation: pop 0.45s cubic-bezier(0.2, 1.4, 0.4, 1) both; }
  .badge.ok { background: rgba(74, 222, 128, 0.15); }
  .badge.ok svg { stroke: #4ade80; }
  .badge.failed { background: rgba(251, 191, 36, 0.15); }
  .badge.failed svg { stroke: #fbbf24; }
  .badge svg { width: 36px; height: 36px; }
  @keyframes pop { from { transform: scale(0); opacity: 0; } to { transform: scale(1); opacity: 1; } }
  h1 { font-size: 26px; font-weight: 600; margin-bottom: 10px; }
  p.sub { color: #9ca3af; font-size: 15px; margin-bottom: 28px; }
  a.open { display: inline-flex; align-items: center; gap: 8px; background: #2563eb; color: #ffffff;
           text-decoration: none; padding: 12px 22px; border-radius: 10px; font-weight: 500; font-size: 15px; }
  a.open:hover { background: #1d4ed8; }
  a.open svg { width: 18px; height: 18px; stroke: #ffffff; }
  .hint { margin-top: 28px; color: #6b7280; font-size: 13px; display: flex; align-items: center;
          justify-content: center; gap: 8px; }
  .dot { width: 8px; height: 8px; border-radius: 50%; background: #22c55e; animation: pulse 1.6s ease-in-out infinite; }
  @keyframes pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.3; } }
</style>
)";

// Sets no stroke colour of its own; the `.badge.ok svg` rule supplies it.
constexpr std::string_view kCheckIcon = R"(
    <svg viewBox="0 0 24 24" fill="none" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">
      <polyline points="20 6 9 17 4 12"></polyline>
    </svg>
)";

// The second line is only 0.01 long, but its round caps draw it as the dot of the exclamation
// mark.
constexpr std::string_view kAlertIcon = R"(
    <svg viewBox="0 0 24 24" fill="none" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">
      <line x1="12" y1="6" x2="12" y2="13"></line>
      <line x1="12" y1="18" x2="12.01" y2="18"></line>
    </svg>
)";

// Closes the card, body and html elements that page() opens, so it has to come last. The script
// tries the button's URL after 800 ms; the button stays for browsers that do not follow it
// unasked.
constexpr std::string_view kPageEnd = R"(  <a class="open" href="zandrel://focus">
    <svg viewBox="0 0 24 24" fill="none" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <rect x="9" y="2" width="6" height="12" rx="3"></rect>
      <path d="M5 10v1a7 7 0 0 0 14 0v-1"></path>
      <line x1="12" y1="18" x2="12" y2="22"></line>
    </svg>
    Open Zandrel
  </a>
  <div class="hint"><span class="dot"></span>This tab can be closed</div>
</div>
<script>
  setTimeout(function () {
    try { window.location.href = "zandrel://focus"; } catch (e) { /* no handler: stay on this page */ }
  }, 800);
</script>
</body>
</html>
)";

std::string page(const PageText& text) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += fmt::format("<title>{}</title>\n", text.title);
  out += kPageStyle;
  out += "</head>\n<body>\n<div class=\"card\">\n";
  // The class names must match the `.badge.ok` and `.badge.failed` rules in kPageStyle, or the
  // badge loses its colours.
  out += fmt::format("  <div class=\"badge {}\">", text.signed_in ? "ok" : "failed");
  out += text.signed_in ? kCheckIcon : kAlertIcon;
  out += "  </div>\n";
  out += fmt::format("  <h1>{}</h1>\n  <p class=\"sub\">{}</p>\n", text.heading, text.line);
  out += kPageEnd;
  return out;
}

// The status is code and reason together, such as "200 OK". Content-Length needs bytes, which is
// what size() counts, even for non-ASCII text. The body is passed as an argument, so fmt leaves
// its braces alone.
std::string html_response(std::string_view status, const std::string& body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

}  // namespace

// Only the HTML, without status line or headers; success_response() adds those.
std::string signed_in_page() { return page(kSignedIn); }

std::string success_response() { return html_response("200 OK", signed_in_page()); }

// Answers 200 although the sign-in failed, because the request itself was a proper callback.
std::string not_completed_response() { return html_response("200 OK", page(kNotCompleted)); }

// Sent by the accept loop when a well-formed callback carries another state; the loop then goes on
// waiting for the right one.
std::string wrong_state_response() { return html_response("400 Bad Request", page(kOtherSignIn)); }

}  // namespace zandrel::auth::service
