// What a start of the program hands over: the second start's hand-off message on the instance socket,
// the command line inside it, and the link it carries. The first byte picks the case:
//   even: the rest is a hand-off message. Decoding either fails or gives a hand-off that encodes back
//         to the same bytes.
//   odd:  the rest is a link (and the arguments of a command line, cut at NUL bytes). Reading it never
//         crashes; a sign-in link's values come out as valid UTF-8, and a redacted link keeps nothing
//         of its query.

#include <string>
#include <vector>

#include "auth/callback_pages.hpp"
#include "auth/callback_server.hpp"
#include "auth/callback_task.hpp"
#include "auth/device_fingerprint.hpp"
#include "auth/oauth_flow.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "shell/deep_link.hpp"
#include "shell/single_instance.hpp"

using namespace zandrel;

namespace {

bool valid_text(const std::optional<std::string>& s) { return !s || utf8::is_valid(*s); }

void handoff_case(std::string_view bytes) {
  auto handoff = shell::decode_handoff(bytes);
  if (!handoff) return;
  auto encoded = shell::encode_handoff(*handoff);
  FUZZ_CHECK(encoded.has_value());
  auto again = shell::decode_handoff(*encoded);
  FUZZ_CHECK(again.has_value() && *again == *handoff);
  FUZZ_CHECK(*encoded == bytes);
}

void link_case(std::string_view text) {
  std::vector<std::string> argv{"/usr/bin/zandrel"};
  std::size_t start = 0;
  for (;;) {
    const auto nul = text.find('\0', start);
    argv.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const auto args = shell::parse_launch_arguments(argv);
  if (args.link) FUZZ_CHECK(args.link->starts_with("zandrel:"));

  const std::string link(text);
  const auto kind = shell::classify_deep_link(link);
  const auto params = auth::service::parse_callback_deep_link(link);
  if (params) {
    FUZZ_CHECK(kind == shell::DeepLinkKind::AuthCallback);
    FUZZ_CHECK(params->code || params->desktop_code);
    FUZZ_CHECK(valid_text(params->code) && valid_text(params->desktop_code) && valid_text(params->state) &&
               valid_text(params->oauth_state) && valid_text(params->redirect_uri));
  }
  const std::string redacted = auth::service::redact_query(link);
  if (const auto q = link.find('?'); q != std::string::npos) FUZZ_CHECK(redacted == link.substr(0, q) + "?<redacted>");
  shell::route_deep_link(link, shell::DeepLinkHandlers{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    handoff_case(rest);
  } else {
    link_case(rest);
  }
  return 0;
}
