// statistics.json: parse, write, parse gives the same totals and the same text.

#include "fuzz_check.hpp"
#include "usage/statistics/records.hpp"

using namespace zandrel::usage::statistics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stats = parse_usage_stats(zandrel::fuzz::as_text(data, size));
  if (!stats) return 0;
  const std::string written = serialize_usage_stats(*stats);
  auto again = parse_usage_stats(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *stats);
  FUZZ_CHECK(serialize_usage_stats(*again) == written);
  return 0;
}
