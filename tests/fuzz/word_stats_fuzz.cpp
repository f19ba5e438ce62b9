// word_stats.json through its streaming reader: parse, write, parse gives the same statistics. The
// map's order carries no meaning, so the texts are compared only after a second write.

#include "usage/word_stats/word_stats_store.hpp"
#include "fuzz_check.hpp"

using namespace zandrel::usage::word_stats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto store = parse_word_stats(zandrel::fuzz::as_text(data, size));
  if (!store) return 0;
  const std::string written = serialize_word_stats(*store);
  auto again = parse_word_stats(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *store);
  return 0;
}
