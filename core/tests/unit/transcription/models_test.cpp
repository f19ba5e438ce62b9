/*
 * Exercises ModelManager against a temporary folder: which files count as downloaded, how a full
 * check decides, which model stands in for an absent one, what start-up removes or moves, and how
 * the list is rendered. Most tests swap the built-in catalogue for one with 1000-byte files, so a
 * model is installed by writing a short string. The presence test looks at sizes only, while
 * verify_model also hashes and remembers a pass in a cache that outlives any one manager. That
 * cache is shared state, which is why the fixture empties it before each test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/log.hpp"
#include "transcription/model_control.hpp"
#include "support/test_support.hpp"
#include "transcription/models.hpp"
#include "transcription/sha256.hpp"

namespace zandrel::transcription {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::TempDir;
using zandrel::testing::write_file;

std::string digest_of(const std::string& s) {
  Sha256 h;
  h.update(s);
  return h.hex_digest();
}

// The built-in catalogue with every file 1000 bytes and, optionally, with digests of `content`.
std::shared_ptr<const Catalogue> small_catalogue(const std::string& content, bool with_digests) {
  // Works on a copy, because the built-in catalogue is shared and const. Names and models stay as
  // they are; only sizes and digests change.
  Catalogue c = *Catalogue::builtin();
  for (auto& e : c.entries) {
    for (auto& f : e.files) {
      f.bytes = content.size();
      // An empty digest means that none is known, which sends verify_model to the sidecar file or
      // to the size alone. One digest fits every file here because they all get the same content.
      f.sha256 = with_digests ? digest_of(content) : "";
    }
  }
  return std::make_shared<const Catalogue>(c);
}

class ModelFiles : public ::testing::Test {
 protected:
  // The cache of passed checks is reached through a free function, not through a manager, so
  // without this a pass from one test could answer for another.
  void SetUp() override { clear_verified_cache_for_tests(); }
  TempDir dir;
  std::string content = std::string(1000, 'x');
};

// The floor is 95% of the catalogue size, rounded down: 77,704,715 bytes give 73,819,479. A file
// of exactly that size counts as present and one byte less does not. The content is all zeros,
// which shows that no hashing takes place here.
TEST_F(ModelFiles, PresenceTestUsesTheSizeFloor) {
  ModelManager m(dir.path(), Catalogue::builtin());
  const fs::path tiny = m.file_path(WhisperModel::TinyEn);
  write_file(tiny, "");
  fs::resize_file(tiny, 73'819'479);  // sparse: no need to write 70 MB
  EXPECT_TRUE(m.is_downloaded(LocalModel::whisper(WhisperModel::TinyEn)));
  fs::resize_file(tiny, 73'819'478);
  EXPECT_FALSE(m.is_downloaded(LocalModel::whisper(WhisperModel::TinyEn)));
  EXPECT_FALSE(m.is_downloaded(LocalModel::whisper(WhisperModel::BaseEn)));
}

TEST_F(ModelFiles, FullCheckHashesOnceAndAgainAfterTheFileChanges) {
  ModelManager m(dir.path(), small_catalogue(content, true));
  const auto base = LocalModel::whisper(WhisperModel::BaseEn);
  write_file(m.model_path(base), content);
  ASSERT_TRUE(m.verify_model(base));

  // Same size and time: trusted from the cache even though the bytes changed underneath.
  const auto mtime = fs::last_write_time(m.model_path(base));
  // The new bytes have the same length on purpose, since a changed size would also end the trust
  // in the cached pass.
  write_file(m.model_path(base), std::string(1000, 'y'));
  // Writing moved the file's time on, so the old time is put back to make the change invisible to
  // the cache.
  fs::last_write_time(m.model_path(base), mtime);
  EXPECT_TRUE(m.verify_model(base));

  // A new write time makes the next check hash the file again.
  fs::last_write_time(m.model_path(base), mtime + std::chrono::seconds(5));
  auto st = m.verify_model(base);
  ASSERT_FALSE(st);
  // The message gives both digests, and the second one is that of the 'y' bytes, which proves that
  // the file really was read again.
  EXPECT_EQ(st.error().text(), "Model SHA-256 mismatch for ggml-base.en.bin (expected " + digest_of(content) +
                                   ", got " + digest_of(std::string(1000, 'y')) + ")");
}

TEST_F(ModelFiles, FullCheckFailures) {
  ModelManager m(dir.path(), small_catalogue(content, true));
  const auto small = LocalModel::whisper(WhisperModel::SmallEn);
  auto missing = m.verify_model(small);
  ASSERT_FALSE(missing);
  // rfind with position 0 is a starts-with test. The text after the colon is left open.
  EXPECT_EQ(missing.error().text().rfind("Model file is missing at \"" + m.model_path(small).string() + "\": ", 0), 0U);
  // The floor for 1000 bytes is 950, so 949 is the largest size that must fail. The size is judged
  // before the digest, as the error text shows.
  write_file(m.model_path(small), std::string(949, 'x'));
  EXPECT_EQ(m.verify_model(small).error().text(), "Model file 949 bytes is below minimum 950 bytes");
}

TEST_F(ModelFiles, FileWithoutKnownDigestUsesTheStoredOneOrSizeAlone) {
  ModelManager m(dir.path(), small_catalogue(content, false));
  const auto base = LocalModel::whisper(WhisperModel::BaseEn);
  write_file(m.model_path(base), content);
  // The capture has to exist before the check runs, or the log line would be missed.
  log::Capture logs;
  EXPECT_TRUE(m.verify_model(base));
  EXPECT_TRUE(logs.contains("verified by size only"));

  // Forgets the size-only pass above, so the next check has to look at the sidecar.
  clear_verified_cache_for_tests();
  write_file(digest_sidecar_path(m.model_path(base)), digest_of("something else") + "\n");
  EXPECT_FALSE(m.verify_model(base));
  // No clearing is needed here: the failed check before it left nothing behind that could answer
  // for this one.
  write_file(digest_sidecar_path(m.model_path(base)), digest_of(content) + "\n");
  EXPECT_TRUE(m.verify_model(base));
}

TEST_F(ModelFiles, BundleNeedsAllFourFilesAndReportsTheFirstFailure) {
  ModelManager m(dir.path(), small_catalogue(content, true));
  const auto p = LocalModel::parakeet_v3();
  // For this model the model path is a folder that holds the four files, not a file itself.
  fs::create_directories(m.model_path(p));
  for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt"}) {
    write_file(m.model_path(p) / name, content);
  }
  EXPECT_FALSE(m.is_downloaded(p));
  auto st = m.verify_model(p);
  ASSERT_FALSE(st);
  // The other three files are good, so the error has to name the one that is absent.
  EXPECT_NE(st.error().text().find("nemo128.onnx"), std::string::npos);
  write_file(m.model_path(p) / "nemo128.onnx", content);
  EXPECT_TRUE(m.is_downloaded(p));
  EXPECT_TRUE(m.verify_model(p));
}

TEST_F(ModelFiles, ResolveFallsBackInTheFixedOrder) {
  ModelManager m(dir.path(), small_catalogue(content, true));
  // With nothing on disk there is no fallback either, and the result is empty rather than the
  // configured model.
  EXPECT_EQ(m.resolve_usable_model("base.en"), std::nullopt);
  write_file(m.file_path(WhisperModel::TinyEn), content);
  write_file(m.file_path(WhisperModel::SmallEn), content);
  // medium.en is absent, and small.en is preferred to tiny.en although both are there.
  EXPECT_EQ(m.resolve_usable_model("medium.en"), LocalModel::whisper(WhisperModel::SmallEn));
  // A configured model that is on disk wins over the fallback order, even when it is named by an
  // alias.
  EXPECT_EQ(m.resolve_usable_model("tiny"), LocalModel::whisper(WhisperModel::TinyEn));
  write_file(m.file_path(WhisperModel::LargeV3), content);
  // An unknown name is no error: it goes to the fallbacks, where large-v3 comes before small.en
  // and tiny.en.
  EXPECT_EQ(m.resolve_usable_model("nonsense"), LocalModel::whisper(WhisperModel::LargeV3));
}

TEST_F(ModelFiles, StaleTemporaryFilesGoAfterADayOrOnceTheirWriterIsGone) {
  const auto now = fs::file_time_type::clock::now();
  // A writer that is running (this test) and one that has ended (a child, already reaped).
  const std::string alive = std::to_string(::getpid());
  // A real child process supplies a process id that did exist and is now free. The child leaves
  // through _exit, so it runs none of the test program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is reaped, an ended child still occupies its process id and could pass for a running
  // writer.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  struct Case {
    std::string name;
    std::chrono::hours age;
    bool kept;
  };
  // The ages 25 and 23 hours sit an hour either side of the one-day limit, so the time the test
  // takes does not matter. A suffix that is no process id ("x") gives no ground for early removal,
  // and names outside the temporary pattern stay at 100 hours old.
  const Case cases[] = {{"ggml-base.en.tmp-" + alive + "-0", std::chrono::hours(25), false},
                        {"ggml-base.en.tmp-" + alive + "-1", std::chrono::hours(23), true},
                        {"ggml-base.en.tmp-" + gone + "-2", std::chrono::hours(0), false},
                        {"ggml-base.en.tmp-x-3", std::chrono::hours(0), true},
                        {"ggml-base.en.tmp", std::chrono::hours(0), true},
                        {"ggml-base.en.bin", std::chrono::hours(100), true},
                        {".tmp-hidden", std::chrono::hours(100), true}};
  for (const auto& c : cases) {
    write_file(dir / c.name, "x");
    fs::last_write_time(dir / c.name, now - c.age);
  }
  remove_stale_temp_files(dir.path());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
}

// On a name clash the file in the local folder wins and the legacy copy is deleted. Only real
// moves are counted, so base.en (duplicate) and tiny.en (moved) give "moved 1 file(s)".
TEST_F(ModelFiles, CreateMovesLegacyFilesAndDropsDuplicates) {
  const fs::path local = dir / "local";
  const fs::path roaming = dir / "roaming";
  const fs::path legacy = roaming / "zandrel" / "models";
  fs::create_directories(legacy);
  fs::create_directories(local / "zandrel" / "models");
  write_file(legacy / "ggml-base.en.bin", "legacy");
  write_file(local / "zandrel" / "models" / "ggml-base.en.bin", "current");
  write_file(legacy / "ggml-tiny.en.bin", "tiny");
  {
    log::Capture logs;
    auto m = ModelManager::create({local, roaming});
    ASSERT_TRUE(m);
    EXPECT_EQ(zandrel::testing::read_file(m->models_dir() / "ggml-base.en.bin"), "current");
    EXPECT_EQ(zandrel::testing::read_file(m->models_dir() / "ggml-tiny.en.bin"), "tiny");
    EXPECT_TRUE(logs.contains("model migration: moved 1 file(s), 0 failure(s)"));
    // The legacy folder is removed once it is empty.
    EXPECT_FALSE(fs::exists(legacy));
  }
  // A subfolder keeps the legacy folder in place; only a duplicate: no summary line.
  fs::create_directories(legacy / "sub");
  write_file(legacy / "ggml-base.en.bin", "legacy");
  // The first capture ended with its block, so this one holds only lines of the second run.
  log::Capture logs;
  ASSERT_TRUE(ModelManager::create({local, roaming}));
  EXPECT_FALSE(logs.contains("model migration: moved"));
  EXPECT_FALSE(fs::exists(legacy / "ggml-base.en.bin"));
  EXPECT_TRUE(fs::exists(legacy / "sub"));
  EXPECT_EQ(ModelManager::create({std::nullopt, roaming}).error().text(), "Could not find local data directory");
}

TEST_F(ModelFiles, ListingHasSevenRowsWhateverIsOnDisk) {
  namespace cmd = zandrel::transcription;
  ModelManager m(dir.path(), Catalogue::builtin());
  write_file(m.file_path(WhisperModel::TinyEn), "");
  // This is the full catalogue size, and the list shows it as 77 by dropping the remainder.
  fs::resize_file(m.file_path(WhisperModel::TinyEn), 77'704'715);
  const auto rows = cmd::list_models(&m);
  ASSERT_EQ(rows.size(), 7U);
  EXPECT_TRUE(rows[0].downloaded);
  const std::string two = cmd::model_infos_json(std::vector<cmd::ModelInfo>{rows[0], rows[6]});
  EXPECT_EQ(two,
            R"j([{"name":"tiny.en","display_name":"Tiny (English)","size_mb":77,"downloaded":true},)j"
            R"j({"name":"parakeet-v3","display_name":"Parakeet V3 (Multilingual)","size_mb":670,"downloaded":false}])j");
  // Without a manager the rows are still listed, with nothing marked as downloaded.
  for (const auto& r : cmd::list_models(nullptr)) EXPECT_FALSE(r.downloaded);
}

}  // namespace
}  // namespace zandrel::transcription
