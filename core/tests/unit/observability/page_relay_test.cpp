// The relay of the pages' crash reports: bounds on size and rate refuse with a text the page receives,
// the transport's outcome reaches the page, and with reporting off nothing is sent.
#include "observability/page_relay.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "fixture.hpp"

namespace zandrel::observability {
namespace {

using namespace std::chrono_literals;

// Builds the three lines of an envelope (its header, the item header, the event) and encodes them
// as base64, the form the relay takes. The message goes into the JSON unescaped, so it must hold
// no quotes or backslashes.
std::string page_envelope(std::string_view message) {
  const std::string event = R"({"message":")" + std::string(message) + R"("})";
  return base64::encode(base64::as_bytes(R"({"event_id":"e1"})" "\n" R"({"type":"event"})" "\n" + event + "\n"));
}

class PageRelayTest : public testing::RecordingClientTest {
 protected:
  // Limits small enough to reach in a few calls: three envelopes at once and then one per second,
  // two breadcrumbs at once and then one per 100 ms.
  PageRelayLimits limits() const {
    PageRelayLimits l;
    l.max_envelope_bytes = 4096;
    l.max_breadcrumb_bytes = 256;
    l.envelope_burst = 3;
    l.envelope_interval = 1000ms;
    l.breadcrumb_burst = 2;
    l.breadcrumb_interval = 100ms;
    return l;
  }
  // The outcome `forward_envelope` reported: "sent" or the error text.
  std::string forward(PageRelay& relay, std::string_view text) {
    // The callback writes to this local by reference, so the relay has to answer before
    // forward_envelope() returns. An outcome still empty afterwards means no answer came, which
    // fails the test instead of passing for a refusal.
    std::optional<std::string> outcome;
    relay.forward_envelope(text, [&](Status s) { outcome = s ? "sent" : s.error().text(); });
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or("never answered");
  }
};

// The clock stands still through the table, so the burst of 3 is all there is. "one" and "two"
// each take a place, and "three" is already refused, so exactly one of the four malformed reports
// between them must have cost a place as well.
TEST_F(PageRelayTest, EnvelopesAreBoundedBySizeAndRate) {
  PageRelay relay(limits(), &clock_);
  log::Capture logs(log::Level::Warn);
  const struct {
    std::string text;
    std::string outcome;
  } cases[] = {
      {page_envelope("one"), "sent"},
      {"not base64!", "The report is not base64; it was not sent"},
      {base64::encode(base64::as_bytes(std::string(4097, 'x'))), "The report is larger than 4096 bytes; it was not sent"},
      {std::string(64 << 10, 'A'), "The report is larger than 4096 bytes; it was not sent"},
      {base64::encode(base64::as_bytes("no envelope")), "The report is not an envelope; it was not sent"},
      {page_envelope("two"), "sent"},
      {page_envelope("three"), std::string(kTooManyReports)},  // the burst of 3 is spent
      {page_envelope("four"), std::string(kTooManyReports)},
  };
  for (const auto& c : cases) EXPECT_EQ(forward(relay, c.text), c.outcome) << c.text.substr(0, 40);
  // One line for the run of refusals, with no content of the reports.
  std::size_t lines = 0;
  // The comparison adds 0 or 1 per line; two reports were refused for rate, but a single warning
  // may appear.
  for (const auto& l : logs.lines()) lines += l.message.find("faster than the relay takes them") != std::string::npos;
  EXPECT_EQ(lines, 1u);

  // One interval gives back one place, not the whole burst: "later" goes through and "again" is
  // refused. The transport ends up with "one", "two" and "later".
  clock_.advance(1000ms);
  EXPECT_EQ(forward(relay, page_envelope("later")), "sent");
  EXPECT_EQ(forward(relay, page_envelope("again")), std::string(kTooManyReports));
  EXPECT_EQ(transport_->events().size(), 3u);
}

// Item headers a page's client never writes: each request is answered, and only a readable one is sent.
TEST_F(PageRelayTest, EveryItemHeaderGetsAnAnswer) {
  PageRelay relay(limits(), &clock_);
  // The envelope header and payload are the same in each row, so the item header alone decides the
  // outcome.
  const auto envelope = [](std::string_view item_header) {
    return base64::encode(base64::as_bytes("{}\n" + std::string(item_header) + "\n{}\n"));
  };
  const struct {
    const char* item_header;
    const char* outcome;
  } cases[] = {
      {R"({"type":3})", "The report is not an envelope; it was not sent"},
      {R"({"type":["event"]})", "The report is not an envelope; it was not sent"},
      {R"({"type":{"t":"event"},"length":2})", "The report is not an envelope; it was not sent"},
      {R"({"type":null})", "sent"},  // no type, as a header without one
  };
  for (const auto& c : cases) {
    clock_.advance(1000ms);  // each on a full bucket
    EXPECT_EQ(forward(relay, envelope(c.item_header)), c.outcome) << c.item_header;
  }
}

TEST_F(PageRelayTest, TheTransportsOutcomeReachesThePage) {
  PageRelay relay(limits(), &clock_);
  // The transport's error text has to arrive word for word, without the relay wrapping or
  // replacing it.
  transport_->refuse_with("The error-reporting service refused the report (HTTP 500)");
  EXPECT_EQ(forward(relay, page_envelope("refused")), "The error-reporting service refused the report (HTTP 500)");
}

// Neither the text value, which is no object, nor the oversized breadcrumb uses up the burst of 2:
// "b" is still taken after them, and "c" is the first to be refused for rate. After 100 ms there
// is room for "d", so the trail holds a, b and d.
TEST_F(PageRelayTest, BreadcrumbsAreBoundedBySizeAndRateAndJoinTheTrail) {
  PageRelay relay(limits(), &clock_);
  EXPECT_TRUE(relay.add_breadcrumb(json::Value{{"category", "ui.click"}, {"message", "a"}}));
  EXPECT_FALSE(relay.add_breadcrumb(json::Value("text")));
  const auto big = relay.add_breadcrumb(json::Value{{"message", std::string(300, 'x')}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "The breadcrumb is larger than 256 bytes; it was not kept");
  EXPECT_TRUE(relay.add_breadcrumb(json::Value{{"message", "b"}}));
  const auto third = relay.add_breadcrumb(json::Value{{"message", "c"}});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text(), kTooManyBreadcrumbs);
  clock_.advance(100ms);
  EXPECT_TRUE(relay.add_breadcrumb(json::Value{{"message", "d"}}));
  ASSERT_EQ(crumbs().size(), 3u);
  EXPECT_EQ(crumbs()[0].message, "a");
  EXPECT_EQ(crumbs()[2].message, "d");
}

TEST(PageRelayOff, NothingIsSentAndTheFormLearnsSo) {
  // A client made from default options has no DSN, which is one way for reporting to be off; the
  // relay below whose provider returns no client is the other.
  auto off = *Client::create(ClientOptions{});
  PageRelay relay({}, nullptr, [off] { return off; });
  std::optional<Status> outcome;
  relay.forward_envelope(page_envelope("x"), [&](Status s) { outcome = std::move(s); });
  // Two things are checked: that an answer came at all, and that it is an error.
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), kReportingOff);
  // With reporting off a breadcrumb is accepted without complaint, while a report gets an error.
  EXPECT_TRUE(relay.add_breadcrumb(json::Value{{"message", "kept nowhere"}}));

  PageRelay none({}, nullptr, [] { return std::shared_ptr<Client>(); });
  // Without this the first relay's answer would still be here and could pass for the second's.
  outcome.reset();
  none.forward_envelope(page_envelope("x"), [&](Status s) { outcome = std::move(s); });
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), kReportingOff);
}

}  // namespace
}  // namespace zandrel::observability
