// The crash relay: envelopes a page hands over (base64 of the envelope's bytes) on their way through the
// relay's bounds to the native client, which reads their header lines and JSON items and adds its scope.
// The first byte picks the form of the rest:
//   bit 0 clear: the rest is the envelope's bytes;
//   bit 0 set:   the next two bytes give a depth D (up to 65,535) and the rest is a value, put inside D
//                arrays (on one line: its line breaks become spaces), in the place bits 1-2 choose (the
//                envelope header, the item header, the item) of an item of the type bits 3-4 choose
//                (event, feedback, transaction, attachment): nesting far past the readers' bound from a
//                few bytes of input.
// Whatever the envelope, the page learns the outcome exactly once; a report nested 128 levels or more
// where the client reads it is refused as such; a report sent is an envelope again, with one item per
// item handed over, each as long as its header says.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz_check.hpp"
#include "observability/client.hpp"
#include "observability/event.hpp"
#include "observability/page_relay.hpp"
#include "observability/transport.hpp"

using namespace zandrel;
using namespace zandrel::observability;

namespace {

struct Relay {
  Relay() {
    ClientOptions options;
    options.dsn = "https://0123456789abcdef0123456789abcdef@reports.invalid/42";
    options.transport = transport;
    options.auto_session = false;
    client = *Client::create(std::move(options));
  }
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<Client> client;
};

std::string nested(std::size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Relay relay;
  const std::uint8_t form = data[0];
  std::string envelope;
  bool too_deep = false;  // nested past the bound where the client reads
  if ((form & 1) == 0) {
    envelope = std::string(fuzz::as_text(data + 1, size - 1));
  } else {
    if (size < 3) return 0;
    const std::size_t depth = static_cast<std::size_t>(data[1]) << 8 | data[2];
    // On one line, so the nesting stays where it was put.
    std::string inner(fuzz::as_text(data + 3, size - 3));
    std::replace(inner.begin(), inner.end(), '\n', ' ');
    static constexpr std::string_view kTypes[] = {"event", "feedback", "transaction", "attachment"};
    const std::string_view type = kTypes[(form >> 3) & 3];
    const std::string value = nested(depth, inner);
    switch ((form >> 1) & 3) {
      case 0: envelope = R"({"x":)" + value + "}\n{\"type\":\"" + std::string(type) + "\"}\n{}\n"; break;
      case 1: envelope = "{}\n{\"type\":\"" + std::string(type) + "\",\"x\":" + value + "}\n{}\n"; break;
      default: envelope = "{}\n{\"type\":\"" + std::string(type) + "\"}\n{\"x\":" + value + "}\n"; break;
    }
    // One level for the object around the arrays. An attachment's bytes are not read.
    const bool read = ((form >> 1) & 3) < 2 || type != "attachment";
    too_deep = read && depth + 1 >= json::kMaxDepth;
  }

  relay.transport->clear();
  PageRelayLimits limits;
  limits.envelope_burst = 1'000'000;
  PageRelay page_relay(limits, nullptr, [] { return relay.client; });
  int answers = 0;
  std::optional<Status> outcome;
  page_relay.forward_envelope(base64::encode(base64::as_bytes(envelope)), [&](Status s) {
    ++answers;
    outcome = std::move(s);
  });
  FUZZ_CHECK(answers == 1);
  if (too_deep) FUZZ_CHECK(!*outcome && outcome->error().text() == kReportTooDeep);
  const auto sent = relay.transport->envelopes();
  FUZZ_CHECK(sent.size() == (*outcome ? 1u : 0u));
  if (!*outcome) return 0;
  const auto given = parse_envelope(envelope);
  const auto out = parse_envelope(sent[0].body);
  FUZZ_CHECK(given && out && out->items.size() == given->items.size());
  for (const auto& item : out->items) {
    const auto length = item.header.find("length");
    FUZZ_CHECK(length != item.header.end() && length->is_number_unsigned() &&
               length->get<std::size_t>() == item.payload.size());
  }
  return 0;
}
