// The sign-in callback server's request head, fed the way a connection delivers it. The first byte
// sets the piece size; the rest is the request. However the bytes are cut into pieces, the head
// reaches the same verdict and the same target as when they come at once; a valid request turns into
// a sign-in link whose values come out as valid UTF-8.

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "auth/callback_request.hpp"
#include "auth/callback_pages.hpp"
#include "auth/callback_server.hpp"
#include "auth/callback_task.hpp"
#include "auth/device_fingerprint.hpp"
#include "auth/oauth_flow.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"

using namespace zandrel;
using namespace zandrel::auth::service;

namespace {

constexpr std::uint16_t kPort = 43210;

// Small limits, so the fuzzer reaches them with short inputs.
CallbackServerSettings limits() {
  CallbackServerSettings s;
  s.max_line_bytes = 200;
  s.max_header_lines = 6;
  return s;
}

struct Outcome {
  std::optional<RequestHead::State> state;  // none: dropped without an answer
  std::string target;
};

Outcome read_head(std::string_view bytes, std::size_t piece, const CallbackServerSettings& settings) {
  RequestHead head(kPort, settings);
  while (!bytes.empty()) {
    const auto n = std::min(piece, bytes.size());
    const auto state = head.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (state != RequestHead::State::Reading) return {state, head.target()};
  }
  return {head.ended(), head.target()};
}

bool valid_text(const std::optional<std::string>& s) { return !s || utf8::is_valid(*s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view request = fuzz::as_text(data + 1, size - 1);
  const auto settings = limits();

  const Outcome whole = read_head(request, request.size() + 1, settings);
  const Outcome pieces = read_head(request, piece, settings);
  FUZZ_CHECK(whole.state == pieces.state);
  if (whole.state == RequestHead::State::Valid) {
    FUZZ_CHECK(whole.target == pieces.target);
    FUZZ_CHECK(whole.target.starts_with("/callback"));
    const std::string link = "zandrel://auth" + whole.target;
    if (auto params = parse_callback_deep_link(link)) {
      FUZZ_CHECK(params->code || params->desktop_code);
      FUZZ_CHECK(valid_text(params->code) && valid_text(params->desktop_code) && valid_text(params->state) &&
                 valid_text(params->oauth_state) && valid_text(params->redirect_uri));
    }
    FUZZ_CHECK(redact_query(link).find('?') == std::string::npos || redact_query(link).ends_with("?<redacted>"));
  }
  return 0;
}
