// vocab.txt of a Parakeet bundle: any text either fails or gives a vocabulary sized by its largest id
// (never beyond the id limit), whose blank id lies inside it, and whose pieces are valid UTF-8.

#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "sonolith/decode/tokens.hpp"

using namespace sonolith::decode::tokens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto vocab = parse_vocab(zandrel::fuzz::as_text(data, size), "fuzz");
  if (!vocab) return 0;
  FUZZ_CHECK(vocab->pieces.size() <= kMaxTokenId + 1);
  if (vocab->blank_id) FUZZ_CHECK(*vocab->blank_id < vocab->pieces.size());
  for (const auto& p : vocab->pieces) FUZZ_CHECK(zandrel::utf8::is_valid(p));
  (void)join_pieces(vocab->pieces);
  return 0;
}
