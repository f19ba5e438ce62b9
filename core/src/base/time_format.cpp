/*
 * Converts between system_clock time points and UTC texts. The three formatters share `split`,
 * which breaks a time into calendar fields and nanoseconds. `parse_rfc3339` goes the other way in
 * one left-to-right pass: fixed-width date and time, optional fraction, mandatory zone, then
 * nothing more.
 */
#include "base/time_format.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace zandrel::time {
namespace {

struct Split {
  std::tm tm{};
  std::int64_t nanos = 0;
};

Split split(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder; borrowing
  // a second makes it a floor. Half a second before the epoch gives secs 0 and rem -500,000,000,
  // which become -1 and 500,000,000: 23:59:59.5 on the day before.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  Split s;
  std::time_t tt = static_cast<std::time_t>(secs);
  gmtime_r(&tt, &s.tm);
  s.nanos = rem;
  return s;
}

std::string base(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Cuts digits off and never rounds, so .9999 with 3 digits stays .999 and no carry into the
// seconds is needed. A count other than 3, 6 or 9 gives no fraction.
std::string fraction(std::int64_t nanos, int digits) {
  switch (digits) {
    case 3: return fmt::format(".{:03}", nanos / 1'000'000);
    case 6: return fmt::format(".{:06}", nanos / 1'000);
    case 9: return fmt::format(".{:09}", nanos);
    default: return "";
  }
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  Split s = split(t);
  int digits = 0;
  if (s.nanos != 0) digits = s.nanos % 1'000'000 == 0 ? 3 : (s.nanos % 1'000 == 0 ? 6 : 9);
  return base(s.tm) + fraction(s.nanos, digits) + "+00:00";
}

std::string rfc3339_utc_fixed(std::chrono::system_clock::time_point t, int fraction_digits, Zone zone) {
  Split s = split(t);
  return base(s.tm) + fraction(s.nanos, fraction_digits) + (zone == Zone::Z ? "Z" : "+00:00");
}

std::string format_utc(std::chrono::system_clock::time_point t, const char* pattern) {
  Split s = split(t);
  char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // strftime returns 0 when the text and its terminator do not fit the buffer, so the result is
  // then empty, not cut short.
  size_t n = std::strftime(buf, sizeof buf, pattern, &s.tm);
#pragma GCC diagnostic pop
  return std::string(buf, n);
}

Result<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  auto bad = [&] { return fail(fmt::format("invalid RFC 3339 time: {}", s), ErrorKind::Parse); };
  // Reads exactly `len` digits. Checking them first keeps out signs, and `out` is written only on
  // success.
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > s.size()) return false;
    for (size_t i = at; i < at + len; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    std::from_chars(s.data() + at, s.data() + at + len, out);
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length test must come first: it makes the direct indexing below valid. 20 is the 19
  // characters of date and time plus at least one for the zone.
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
      s[16] != ':' || !num(17, 2, se)) {
    return bad();
  }
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
  size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t n = i - start;
    // Nine digits are at most 999,999,999, which fits an int.
    if (n == 0 || n > 9) return bad();
    int v = 0;
    std::from_chars(s.data() + start, s.data() + i, v);
    nanos = v;
    // Scales to nanoseconds: ".12" gives v = 12 and n = 2, and seven multiplications make
    // 120,000,000.
    for (size_t k = n; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return bad();
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
    // The offset is local time minus UTC, hence subtracted below: 14:00+02:00 has offset 120 and
    // becomes 12:00 UTC.
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Catches days the month lacks, such as 30 February, which pass the 1 to 31 check.
  if (!ymd.ok()) return bad();
  auto days = std::chrono::sys_days(ymd);
  auto tp = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      days + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se) -
      std::chrono::minutes(offset_min));
  return tp + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace zandrel::time
