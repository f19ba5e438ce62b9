// The strict JSON reader: any bytes either fail cleanly or give a value that the exact writer prints
// as text the reader takes back to the same value and the same text, compact and pretty.

#include <array>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_check.hpp"

using namespace zandrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto v = json::parse(text);
  if (v) {
    for (auto style : {json::Style::Compact, json::Style::Pretty}) {
      const std::string written = json::to_string(*v, style);
      auto again = json::parse(written);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(*again == *v);
      FUZZ_CHECK(json::to_string(*again, style) == written);
    }
  }
  // The one place repeated keys are allowed accepts everything the strict reader does.
  static constexpr std::array<std::string_view, 1> kPath{"a"};
  auto lenient = json::parse_repeats_allowed_at(text, kPath);
  if (v) FUZZ_CHECK(lenient.has_value() && *lenient == *v);
  return 0;
}
