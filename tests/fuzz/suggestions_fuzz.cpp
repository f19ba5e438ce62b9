// The dictionary suggestions file: parse, write, parse gives the same list and the same text.

#include "usage/suggestions/suggestion_store.hpp"
#include "fuzz_check.hpp"

using namespace zandrel::usage::suggestions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto store = parse_store(zandrel::fuzz::as_text(data, size));
  if (!store) return 0;
  const std::string written = serialize_store(*store);
  auto again = parse_store(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *store);
  FUZZ_CHECK(serialize_store(*again) == written);
  return 0;
}
