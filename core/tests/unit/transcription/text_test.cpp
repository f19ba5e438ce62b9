/*
 * Checks the pure text and naming rules of transcription, with no model file or engine involved:
 * cleaning a transcript, dropping invalid UTF-8, parsing model names, and the catalogue's sizes
 * and download address. Most tests are tables of input and expected output that print the failing
 * input. The model ids tested here are the ones settings and events carry, so parse and id have to
 * agree with each other.
 */
#include <gtest/gtest.h>

#include "transcription/backend.hpp"
#include "transcription/catalogue.hpp"
#include "transcription/local_model.hpp"
#include "transcription/text.hpp"

namespace zandrel::transcription {
namespace {

struct CleanCase {
  const char* in;
  const char* out;
};

// A single closing full stop stays, but a run of two or more goes, and so does an ellipsis
// character, which counts as a run by itself. Dots, dashes and ellipses at the start go as well,
// while other punctuation such as the inverted question mark stays.
TEST(CleanTranscript, TrimsPunctuationAndTrailingRuns) {
  const CleanCase cases[] = {
      {" . … — – 。 ...  ", ""},
      {"Hello...", "Hello"},
      {"Hello.", "Hello."},
      {"Hello\u2026", "Hello"},
      {"Hello.. \u2026", "Hello"},
      {"Done\u3002", "Done\u3002"},
      {"Done\u3002\u3002", "Done"},
      {"- Hello", "Hello"},
      {"...Hello", "Hello"},
      {"\u2026Hello", "Hello"},
      {"\u00bfQu\u00e9?", "\u00bfQu\u00e9?"},
      {"Wait....\u2026", "Wait"},
      {"\u3000\u00a0 text \u2003", "text"},  // Unicode white space at both ends
      {"a . . .", "a . . ."},                 // single dots separated by spaces are no run
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_transcript(c.in), c.out) << "input: " << c.in;
}

TEST(Utf8, DropsBytesThatFormNoCharacter) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape. 0xDF opens a two-byte character, but no continuation byte follows either of them, so
  // both are dropped.
  EXPECT_EQ(to_valid_utf8("a\xDF\xDF" "b"), "ab");
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_TRUE(is_valid_utf8("\xE2\x80\xA6"));
  // 0xE2 announces three bytes and only two are there.
  EXPECT_FALSE(is_valid_utf8("\xE2\x80"));
  // Four bytes, but two characters: the letter and the three-byte ellipsis.
  EXPECT_EQ(count_code_points("a\xE2\x80\xA6"), 2U);
}

TEST(LocalModelParse, AcceptsEveryFormInAnyCaseAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<LocalModel> model;
  };
  // Wraps the model in an optional, so that accepted and rejected names share one table and
  // compare directly with the result of parse.
  const auto W = [](WhisperModel m) { return std::optional<LocalModel>(LocalModel::whisper(m)); };
  // Case is ignored but white space is not trimmed, so "base.en " is rejected. Names match as a
  // whole: "large" is an alias, yet "large-v2" is unknown.
  const Case cases[] = {
      {"tiny", W(WhisperModel::TinyEn)},           {"TINY.EN", W(WhisperModel::TinyEn)},
      {"TinyEn", W(WhisperModel::TinyEn)},         {"base", W(WhisperModel::BaseEn)},
      {"Base.En", W(WhisperModel::BaseEn)},        {"smallen", W(WhisperModel::SmallEn)},
      {"medium.en", W(WhisperModel::MediumEn)},    {"large", W(WhisperModel::LargeV3)},
      {"LARGE-V3", W(WhisperModel::LargeV3)},      {"largev3", W(WhisperModel::LargeV3)},
      {"distil", W(WhisperModel::DistilLargeV3)},  {"Distil-Large-V3", W(WhisperModel::DistilLargeV3)},
      {"distillargev3", W(WhisperModel::DistilLargeV3)},
      {"parakeet", LocalModel::parakeet_v3()},     {"PARAKEET-TDT-0.6B-V3", LocalModel::parakeet_v3()},
      {"parakeetv3", LocalModel::parakeet_v3()},   {"parakeet-v3", LocalModel::parakeet_v3()},
      {"base.en ", std::nullopt},                  {" tiny", std::nullopt},
      {"", std::nullopt},                          {"large-v2", std::nullopt},
      {"whisper", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalModel::parse(c.text), c.model) << c.text;
}

TEST(LocalModelParse, IdsRoundTripInCatalogueOrder) {
  // Needs one id for each element of kAllLocalModels in the same order, since the loop takes its
  // bound from that array.
  const char* ids[] = {"tiny.en", "base.en", "small.en", "medium.en", "large-v3", "distil-large-v3", "parakeet-v3"};
  for (std::size_t i = 0; i < kAllLocalModels.size(); ++i) {
    EXPECT_EQ(kAllLocalModels[i].id(), ids[i]);
    EXPECT_EQ(LocalModel::parse(ids[i]), kAllLocalModels[i]);
  }
  EXPECT_EQ(LocalModel::whisper(WhisperModel::BaseEn).debug(), "Whisper(BaseEn)");
  EXPECT_EQ(LocalModel::parakeet_v3().debug(), "ParakeetV3");
}

TEST(Catalogue, SizeFloorsAndListedSizes) {
  // 95% of 77,704,715 is 73,819,479.25, and the fraction is dropped. The next line has
  // 619,574,799.05 and is cut in the same way.
  EXPECT_EQ(size_floor(77'704'715), 73'819'479U);
  EXPECT_EQ(size_floor(652'183'999), 619'574'799U);
  const auto cat = Catalogue::builtin();
  EXPECT_EQ(cat->entry(LocalModel::parakeet_v3()).total_bytes(), 670'619'706U);
  // Whole megabytes of a million bytes, rounded down: 670,619,706 bytes are listed as 670.
  for (const auto& e : cat->entries) EXPECT_EQ(e.size_mb, e.total_bytes() / 1'000'000) << e.model.id();
  EXPECT_EQ(cat->url(cat->entry(LocalModel::whisper(WhisperModel::DistilLargeV3)),
                     cat->entry(LocalModel::whisper(WhisperModel::DistilLargeV3)).files[0]),
            "https://huggingface.co/distil-whisper/distil-large-v3-ggml/resolve/main/ggml-distil-large-v3.bin");
}

}  // namespace
}  // namespace zandrel::transcription
