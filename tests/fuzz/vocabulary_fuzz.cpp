// The vocabulary file: parse, write, parse gives the same entries and the same text.

#include "fuzz_check.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"

using namespace zandrel::usage::vocabulary;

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
