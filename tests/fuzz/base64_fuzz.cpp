// Base64 in both forms. Decoding is strict, so every accepted text is the one encoding of its bytes;
// and every byte string encodes to a text that decodes back to it.

#include <vector>

#include "base/base64.hpp"
#include "fuzz_check.hpp"

using namespace zandrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto bytes = base64::decode(text)) FUZZ_CHECK(base64::encode(*bytes) == text);
  if (auto bytes = base64::decode_url(text)) {
    FUZZ_CHECK(base64::encode_url(*bytes) == text);
    FUZZ_CHECK(text.size() == base64::encoded_url_length(bytes->size()));
  }
  const std::span<const std::uint8_t> raw(data, size);
  const std::vector<std::uint8_t> want(data, data + size);
  auto std_back = base64::decode(base64::encode(raw));
  FUZZ_CHECK(std_back.has_value() && *std_back == want);
  auto url_back = base64::decode_url(base64::encode_url(raw));
  FUZZ_CHECK(url_back.has_value() && *url_back == want);
  return 0;
}
