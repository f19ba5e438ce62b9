/*
 * Reads two JSON response bodies into structs and writes one request body. Both parsers give
 * RecordReader a callback that routes a key to its field, plus a list tying the required key to
 * its flag.
 */
#include "wire/transcription.hpp"

#include "base/json.hpp"
#include "wire/record_reader.hpp"

namespace zandrel::wire {

Result<TranscriptionResponse> TranscriptionResponse::from_json(std::string_view body, json::lexer::TextRepair* repair) {
  TranscriptionResponse out;
  RecordReader r(body, repair);
  // One flag per known key, indexed 0 to 2, so a fourth key needs a larger array. Only seen[0] is
  // in the closing list.
  bool seen[3] = {};
  ZN_TRY(r.document(
      "struct TranscriptionResponse",
      [&](std::string_view key) -> Result<bool> {
        if (key == "text") return r.member(seen[0], key, [&] { return r.string_into(out.text); });
        if (key == "language") return r.member(seen[1], key, [&] { return r.opt_string_into(out.language); });
        if (key == "duration_ms") return r.member(seen[2], key, [&] { return r.opt_u64_into(out.duration_ms); });
        return false;
      },
      {{"text", &seen[0]}}));
  return out;
}

// Both members are views, so their characters must still be alive here.
std::string PolishRequest::to_json() const {
  json::Writer w(json::Style::Compact);
  w.begin_object().key("text").string(text).key("mode").string(mode).end_object();
  return std::move(w).str();
}

// Has no repair parameter, so callers cannot request U+FFFD replacement as they can for
// transcriptions.
Result<PolishResponseBody> PolishResponseBody::from_json(std::string_view body) {
  PolishResponseBody out;
  RecordReader r(body);
  bool seen[1] = {};
  ZN_TRY(r.document(
      "struct PolishResponseBody",
      [&](std::string_view key) -> Result<bool> {
        if (key == "polished") return r.member(seen[0], key, [&] { return r.string_into(out.polished); });
        return false;
      },
      {{"polished", &seen[0]}}));
  return out;
}

}  // namespace zandrel::wire
