// The settings file: any text either fails to read or gives settings whose written file reads back to
// the same settings, and writing those gives the same text again.

#include "fuzz_check.hpp"
#include "storage/config.hpp"

using zandrel::storage::config::Config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = Config::from_json(zandrel::fuzz::as_text(data, size));
  if (!config) return 0;
  const std::string written = Config::to_json(*config);
  auto again = Config::from_json(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *config);
  FUZZ_CHECK(Config::to_json(*again) == written);
  return 0;
}
