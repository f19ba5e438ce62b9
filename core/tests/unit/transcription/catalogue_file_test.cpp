/*
 * Exercises reading a model catalogue from a JSON file and choosing the catalogue for a run. An
 * accepted file supplies the host and replaces the models it lists, while a refused one gives an
 * error whose text holds the reason. catalogue_for_this_run takes the file's path from an
 * environment variable and falls back to the built-in catalogue when the file is refused. What the
 * last test expects depends on ZN_DEV_CATALOGUE.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/log.hpp"
#include "support/test_support.hpp"
#include "transcription/catalogue_file.hpp"

namespace zandrel::transcription {
namespace {
using zandrel::testing::ScopedEnv;
using zandrel::testing::TempDir;
using zandrel::testing::write_file;

// The parentheses matter: they make 64 copies of 'a', the length of a SHA-256 in hex. Braces would
// pick the initializer-list constructor and give a string of two characters.
const std::string kDigest(64, 'a');

// The second file has no sha256, which is allowed: the digest then reads back as an empty string.
std::string parakeet_files() {
  return R"([{"name": "encoder-model.int8.onnx", "bytes": 688, "sha256": ")" + kDigest + R"("},
            {"name": "vocab.txt", "bytes": 120}])";
}

TEST(CatalogueFile, ReplacesTheHostAndTheListedModelsOnly) {
  TempDir dir;
  write_file(dir / "c.json", R"({"host": "http://127.0.0.1:8123", "models": {"parakeet-v3": {"files": )" +
                                 parakeet_files() + R"(, "revision": "r1"}}})");
  auto c = read_catalogue_file(dir / "c.json");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->host, "http://127.0.0.1:8123");
  const auto& p = c->entry(LocalModel::parakeet_v3());
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].name, "encoder-model.int8.onnx");
  EXPECT_EQ(p.files[0].bytes, 688u);
  EXPECT_EQ(p.files[0].sha256, kDigest);
  EXPECT_EQ(p.files[1].sha256, "");
  EXPECT_EQ(p.revision, "r1");
  // The JSON names no folder, so the built-in one stays, while its revision "r1" is taken and ends
  // up in the URL.
  EXPECT_EQ(p.folder, kParakeetFolder);
  EXPECT_EQ(c->url(p, p.files[1]), "http://127.0.0.1:8123/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/r1/vocab.txt");
  // Models the file leaves out keep their built-in rows.
  const auto tiny = LocalModel::whisper(WhisperModel::TinyEn);
  EXPECT_EQ(c->entry(tiny).files[0].bytes, Catalogue::builtin()->entry(tiny).files[0].bytes);
}

TEST(CatalogueFile, RefusesFilesItCannotUseWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each reason is only a part of the expected error text, so the wording around it may change.
  // The host ending in evil.org begins with the loopback address but is another machine's name, so
  // a check of the prefix alone would let it through.
  const std::vector<Case> cases = {
      {"{", "EOF"},
      {R"({"host": "http://127.0.0.1:1", "models": {}} x)", "trailing characters"},
      {R"({"host": "http://127.0.0.1:1", "host": "http://127.0.0.1:2", "models": {}})", "duplicate"},
      {R"([])", "expected a map"},
      {R"({"models": {}})", "missing field `host`"},
      {R"({"host": "http://127.0.0.1:1"})", "missing field `models`"},
      {R"({"host": "http://127.0.0.1:1", "models": {}, "extra": 1})", "unknown field `extra`"},
      {R"({"host": "https://example.org", "models": {}})", "loopback http origin"},
      {R"({"host": "http://10.0.0.1:80", "models": {}})", "loopback http origin"},
      {R"({"host": "http://127.0.0.1:80/path", "models": {}})", "loopback http origin"},
      {R"({"host": "http://127.0.0.1.evil.org:80", "models": {}})", "loopback http origin"},
      {R"({"host": "http://127.0.0.1:1", "models": {"nope": {"files": []}}})", "unknown model \"nope\""},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {"files": []}}})", "no files"},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {}}})", "missing field `files`"},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {"files": [{"name": "../x", "bytes": 1}]}}})",
       "plain name"},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {"files": [{"name": "a", "bytes": 0}]}}})",
       "above zero"},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {"files": [{"name": "a", "bytes": -1}]}}})",
       "bytes"},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {"files": [{"name": "a", "bytes": 1, "sha256": "12"}]}}})",
       "64 hex"},
      {R"({"host": "http://127.0.0.1:1", "models": {"parakeet-v3": {"files": [{"name": "a", "bytes": 1}, {"name": "a", "bytes": 1}]}}})",
       "listed twice"},
      {R"({"host": "http://127.0.0.1:1", "models": {"tiny.en": {"files": [{"name": "other.bin", "bytes": 1}]}}})",
       "must be named ggml-tiny.en.bin"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "c.json", c.text);
    auto r = read_catalogue_file(dir / "c.json");
    // This has to stop the test on success, because the next line reads the error.
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << c.text << " -> " << r.error().text();
  }
  EXPECT_FALSE(read_catalogue_file(dir / "absent.json"));
}

TEST(CatalogueFile, TheRunKeepsTheBuiltInCatalogueWhenTheFileCannotBeUsed) {
  TempDir dir;
  write_file(dir / "bad.json", R"({"host": "https://example.org", "models": {}})");
  // The capture must exist before the call below, or the logged error would be missed.
  log::Capture logs(log::Level::Error);
  ScopedEnv env(std::string(kCatalogueVariable), (dir / "bad.json").string());
  EXPECT_EQ(catalogue_for_this_run(), Catalogue::builtin());
#if ZN_DEV_CATALOGUE
  EXPECT_TRUE(logs.contains(log::Level::Error, "not used: host must be a loopback http origin")) << "no error logged";
  EXPECT_TRUE(logs.contains("keeping the built-in catalogue"));

  write_file(dir / "good.json", R"({"host": "http://localhost:9", "models": {}})");
  // This sets the same variable while env is still alive. The two are destroyed in reverse order,
  // good first.
  ScopedEnv good(std::string(kCatalogueVariable), (dir / "good.json").string());
  // The answer differs from the first call in the same process, so the variable is looked up again
  // at each call and not remembered.
  EXPECT_EQ(catalogue_for_this_run()->host, "http://localhost:9");
#else
  // In this build the bad file is not even reported: the built-in catalogue is used without an
  // error in the log.
  EXPECT_TRUE(logs.lines().empty());
#endif
}

}  // namespace
}  // namespace zandrel::transcription
