/*
 * Sends one recording to whichever engine the backend holds, shapes the answer into a common
 * output record, and builds the errors for inferences cut short. The transcript cleaner decodes
 * UTF-8 to code points, shrinks a begin/end window over them, and encodes what is left. Here only
 * the cloud branch calls it.
 */
#include "transcription/backend.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace zandrel::transcription {

// The returned pointer is borrowed: it stays valid only while a shared handle to the engine is
// alive.
const LocalEngine* TranscriptionBackend::local_engine() const {
  if (const auto* l = std::get_if<Local>(&engine_)) return l->get();
  return nullptr;
}

CloudEngine* TranscriptionBackend::cloud_client() const {
  if (const auto* c = std::get_if<Cloud>(&engine_)) return c->get();
  return nullptr;
}

std::string TranscriptionBackend::debug() const {
  if (const auto* l = local_engine()) return fmt::format("Local({})", l->model().debug());
  return "Cloud";
}

Result<TranscriptionOutput> TranscriptionBackend::transcribe(std::vector<float> samples, Executor& blocking) const {
  if (const auto* cloud = std::get_if<Cloud>(&engine_)) {
    ZN_TRY_ASSIGN(CloudTranscript answer, (*cloud)->transcribe(std::move(samples)));
    return TranscriptionOutput{clean_transcript(answer.text), std::move(answer.language), answer.server_ms, "cloud"};
  }
  // The cloud case has returned above, so the variant holds Local and std::get cannot throw.
  const LocalEngine& engine = *std::get<Local>(engine_);
  ZN_TRY_ASSIGN(std::string text, engine.transcribe(std::move(samples), blocking, limits_));
  return TranscriptionOutput{std::move(text), engine.language(), std::nullopt, "local"};
}

std::string inference_stopped_text() { return "Transcription stopped: the application is quitting"; }

std::string inference_timeout_text(std::chrono::nanoseconds limit) {
  // The floating-point count keeps fractions and {:g} drops trailing zeros: 60 s reads "60", 1500
  // ms reads "1.5".
  return fmt::format("Transcription stopped: no result within {:g} seconds",
                     std::chrono::duration<double>(limit).count());
}

Error inference_stopped_error(const InferenceLimits& limits) {
  if (limits.quit.stop_requested()) return Error(inference_stopped_text(), ErrorKind::Cancelled);
  return Error(inference_timeout_text(limits.limit), ErrorKind::Timeout);
}

namespace {

std::vector<UChar32> decode(std::string_view text) {
  std::vector<UChar32> out;
  // A code point takes at least one byte, so the byte count is always enough room.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    // U8_NEXT yields a negative value for ill-formed bytes; U+FFFD takes their place, so bad input
    // does not lose the rest of the transcript.
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::string encode(const std::vector<UChar32>& cps, std::size_t begin, std::size_t end) {
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, cps[i], err);
    if (!err) out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

bool is_leading_junk(UChar32 c) {
  switch (c) {
    case U'!': case U',': case U'-': case U'.': case U':': case U';': case U'?':
    case 0x2013: case 0x2014: case 0x2026: case 0x3002:
      return true;
    default:
      return is_space(c);
  }
}

}  // namespace

std::string clean_transcript(std::string_view text) {
  const std::vector<UChar32> cps = decode(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  auto trim_end = [&] {
    while (end > begin && is_space(cps[end - 1])) --end;
  };
  while (begin < end && is_space(cps[begin])) ++begin;
  trim_end();
  while (begin < end && is_leading_junk(cps[begin])) ++begin;
  trim_end();
  // Length of the run of `c` that ends the text.
  auto run_of = [&](UChar32 c) {
    // Stopping at begin keeps the count inside the window, so subtracting it from end cannot pass
    // begin.
    std::size_t n = 0;
    while (end - n > begin && cps[end - n - 1] == c) ++n;
    return n;
  };
  // Each pass can expose another run: "Hi.. …" first loses "…" and the space, then "..", and ends
  // as "Hi". A pass that finds no run ends the loop.
  while (end > begin) {
    std::size_t n = run_of(0x2026);
    if (n == 0) {
      n = run_of(U'.');
      if (n < 2) n = run_of(0x3002) >= 2 ? run_of(0x3002) : 0;
    }
    if (n == 0) break;
    end -= n;
    trim_end();
  }
  return encode(cps, begin, end);
}

}  // namespace zandrel::transcription
