/*
 * Checks the printing and reading of RFC 3339 times, ending with a round trip through both.
 */
#include "base/time_format.hpp"

#include <gtest/gtest.h>

namespace zandrel::time {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FractionDigitsFollowPrecision) {
  auto base = system_clock::time_point{} + seconds(1714564800);  // 2024-05-01T12:00:00Z
  EXPECT_EQ(rfc3339_utc(base), "2024-05-01T12:00:00+00:00");
  // The fraction grows in steps of three digits, as far as the value needs: 120 ms gives .120, 1
  // us six digits, 5 ns nine, and a whole second none.
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2024-05-01T12:00:00.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(1)), "2024-05-01T12:00:00.000001+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(5)), "2024-05-01T12:00:00.000000005+00:00");
  EXPECT_EQ(rfc3339_utc_fixed(base + milliseconds(7), 3, Zone::Z), "2024-05-01T12:00:00.007Z");
  EXPECT_EQ(format_utc(base, "%Y%m%d%H%M%S"), "20240501120000");
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  auto expect = system_clock::time_point{} + seconds(1714564800) + milliseconds(250);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T12:00:00.25Z"), expect);
  // 14:00 at +02:00 is 12:00 UTC, so both texts name one instant.
  EXPECT_EQ(*parse_rfc3339("2024-05-01T14:00:00.250+02:00"), expect);
  // In turn: no time, month 13, no offset, a day February lacks, a point without digits, and text
  // after the end.
  for (const char* bad : {"2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T12:00:00", "2024-02-30T00:00:00Z",
                          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(Rfc3339, RoundTrip) {
  auto t = system_clock::time_point{} + seconds(1700000000) + microseconds(123456);
  EXPECT_EQ(*parse_rfc3339(rfc3339_utc(t)), t);
}

}  // namespace
}  // namespace zandrel::time
