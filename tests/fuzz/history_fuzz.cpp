// history.json: parse, write, parse gives the same history and the same text.

#include "fuzz_check.hpp"
#include "usage/statistics/records.hpp"

using namespace zandrel::usage::statistics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto history = parse_history(zandrel::fuzz::as_text(data, size));
  if (!history) return 0;
  const std::string written = serialize_history(*history);
  auto again = parse_history(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *history);
  FUZZ_CHECK(serialize_history(*again) == written);
  return 0;
}
