/*
 * Checks how dictated text is written to a JSON hand-off file for another program, along with the
 * shared token that goes into it as the nonce. Each test points a fixture at an empty temporary
 * folder, sets the environment and the token file, then calls write_handoff_file and reads back
 * what is on disk. The token is taken from the environment if usable, otherwise from the token
 * file, which is created when missing. Time comes from a fake clock, so timestamps and retry waits
 * are exact. The last test covers how the two paths are chosen from environment variables.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "dictation/handoff.hpp"
#include "support/test_support.hpp"

namespace zandrel::dictation {
namespace {

namespace fs = std::filesystem;
using zandrel::testing::ScopedEnv;
using zandrel::testing::TempDir;
using zandrel::testing::read_file;
using zandrel::testing::write_file;

struct HandoffFixture {
  TempDir dir;
  // Starts the fixture with no token in the environment, so one set on the developer's machine
  // cannot stand in for the token file a test has prepared.
  ScopedEnv token_env{"ZANDREL_INJECT_TOKEN", std::nullopt};
  FakeClock clock;
  HandoffLocations where{dir.path() / "Orvakin" / "ZandrelPellum" / "inject.json",
                         dir.path() / "Orvakin" / "ZandrelPellum" / "token"};

  // Dereferences the parse result without looking at it, so call it only after a write has
  // succeeded.
  json::Value written() { return *json::parse(read_file(where.handoff_file)); }
};

TEST(Handoff, TokenSources) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::string expected_nonce;  // "new": a freshly made 64-digit token
  };
  const std::string t16 = "abcdefghijklmnop";
  // Sixteen characters after trimming are enough and fifteen are not: the second row's variable
  // trims to 0123456789abcde, 15 long, so the token file decides instead.
  const Case cases[] = {
      {"environment, trimmed", "  " + t16 + "xyz \n", std::nullopt, t16 + "xyz"},
      {"environment too short: the file", "  0123456789abcde ", t16 + "\n", t16},
      {"file with a line break", std::nullopt, t16 + "\r\n", t16},
      {"no file: created", std::nullopt, std::nullopt, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandoffFixture f;
    ScopedEnv env("ZANDREL_INJECT_TOKEN", c.env);
    if (c.file) {
      fs::create_directories(f.where.token_file.parent_path());
      write_file(f.where.token_file, *c.file);
      // Sets the mode explicitly, because a umask that leaves new files writable by the group
      // would get the token file refused and fail the case for the wrong reason.
      chmod(f.where.token_file.c_str(), 0600);
    }
    auto r = write_handoff_file("hi", f.where, f.clock);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, f.where.handoff_file);
    const auto nonce = f.written()["nonce"].get<std::string>();
    if (c.expected_nonce == "new") {
      EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{64}")));
      // The new token must be stored exactly as it was sent, without a line break, so that a
      // reader of the token file can compare it with the nonce.
      EXPECT_EQ(read_file(f.where.token_file), nonce);
      struct stat st {};
      ASSERT_EQ(stat(f.where.token_file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_EQ(stat(f.where.token_file.parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(nonce, c.expected_nonce);
    }
    // A usable token in the environment must not cause a token file to be made as well. The row
    // with the short variable is left out here, since it writes that file itself.
    if (c.env && usable_token(c.env)) { EXPECT_FALSE(fs::exists(f.where.token_file)); }
  }
}

TEST(Handoff, RefusedAndUnusableTokenFiles) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    bool foreign_owner;
    std::string expected;
  };
  const std::string skip = "Skipping Zandrel IPC file because no shared injection token was available: ";
  // The three refused rows hold 26 letters, a usable token, so mode or owner alone can be the
  // cause. The empty file has mode 0600, so there it is the content.
  const Case cases[] = {
      {"empty file", "", 0600, false, skip + "Zandrel IPC token file exists but did not contain a usable token"},
      {"writable by others", "abcdefghijklmnopqrstuvwxyz", 0666, false, skip + "Refusing Zandrel IPC token file {}: writable by group or others"},
      {"writable by group", "abcdefghijklmnopqrstuvwxyz", 0620, false, skip + "Refusing Zandrel IPC token file {}: writable by group or others"},
      {"owned by another user", "abcdefghijklmnopqrstuvwxyz", 0600, true, skip + "Refusing Zandrel IPC token file {}: owned by another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreign_owner && geteuid() != 0) continue;  // only root can give a file away
    HandoffFixture f;
    fs::create_directories(f.where.token_file.parent_path());
    write_file(f.where.token_file, c.content);
    chmod(f.where.token_file.c_str(), c.mode);
    if (c.foreign_owner) { ASSERT_EQ(chown(f.where.token_file.c_str(), 65534, 65534), 0); }
    auto r = write_handoff_file("secret words", f.where, f.clock);
    ASSERT_FALSE(r.has_value());
    std::string expected = c.expected;
    // The token path differs for each temporary folder, so the rows carry a two-character
    // placeholder that is filled in here. The empty-file message has none and stays as it is.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, f.where.token_file.string());
    EXPECT_EQ(r.error().text(), expected);
    EXPECT_FALSE(fs::exists(f.where.handoff_file));
    EXPECT_EQ(read_file(f.where.token_file), c.content) << "the token file is never rewritten";
  }
}

TEST(Handoff, MessageFormatAndPrivacy) {
  HandoffFixture f;
  ScopedEnv env("ZANDREL_INJECT_TOKEN", "0123456789abcdef0123");
  // This constructor takes nanoseconds only where system_clock counts that finely; a coarser clock
  // would not compile. The value falls on 2026-05-01 at 09:30:12 UTC, plus 345678900 ns.
  f.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1777627812345678900LL)));
  auto r = write_handoff_file("say \"hi\"\\\nnext é 😀", f.where, f.clock);
  ASSERT_TRUE(r.has_value());
  // Compares bytes, not parsed JSON, which fixes the key order, the absence of spaces, nine digits
  // of fraction and UTF-8 left unescaped, while the quote, backslash and line break are escaped.
  EXPECT_EQ(read_file(f.where.handoff_file),
            "{\"nonce\":\"0123456789abcdef0123\",\"text\":\"say \\\"hi\\\"\\\\\\nnext é 😀\","
            "\"timestamp\":\"2026-05-01T09:30:12.345678900+00:00\"}");
  struct stat st {};
  ASSERT_EQ(stat(f.where.handoff_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(f.where.handoff_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An empty text is still written.
  ASSERT_TRUE(write_handoff_file("", f.where, f.clock).has_value());
  EXPECT_EQ(f.written()["text"], "");
  // No temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.where.handoff_file.parent_path())) ++files;
  // Two writes have gone to this folder, yet one file remains: the second replaced the first. The
  // token came from the environment, so no token file adds to the count.
  EXPECT_EQ(files, 1);
}

TEST(Handoff, RenameRetries) {
  struct Case {
    int failing_renames;
    bool ok;
    // Waits fall between the delete-and-rename attempts, not before the first. With two failures
    // the plain rename and attempt one fail, 25 ms pass and attempt two succeeds; with four, all
    // attempts fail after two waits, 50 ms.
    std::chrono::milliseconds slept;
  };
  // First rename, then up to three delete-and-rename attempts 25 ms apart.
  const Case cases[] = {{0, true, {}}, {1, true, {}}, {2, true, std::chrono::milliseconds(25)},
                        {3, true, std::chrono::milliseconds(50)}, {4, false, std::chrono::milliseconds(50)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_renames);
    HandoffFixture f;
    ScopedEnv env("ZANDREL_INJECT_TOKEN", "0123456789abcdef0123");
    int calls = 0;
    HandoffOptions options;
    // Stands in for the system rename and returns 0 or an errno value. The first failing_renames
    // calls report EBUSY without touching the disk; later ones really move the file.
    options.rename = [&](const fs::path& from, const fs::path& to) {
      if (calls++ < c.failing_renames) return EBUSY;
      return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    // The fake clock moves only when told to, so the difference below is the time slept, with no
    // tolerance needed.
    const auto t0 = f.clock.now();
    auto r = write_handoff_file("x", f.where, f.clock, options);
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(f.clock.now() - t0, c.slept);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "Failed to finalize Zandrel IPC file: Device or resource busy (os error 16)");
      EXPECT_TRUE(fs::is_empty(f.where.handoff_file.parent_path())) << "the temporary file is removed";
    }
  }
}

TEST(Handoff, Locations) {
  TempDir dir;
  const auto local = dir.path() / "local";
  const auto runtime = dir.path() / "run";
  const auto config = dir.path() / "config";
  struct Case {
    std::optional<std::string> localappdata;
    HandoffLocations expected;
  };
  // The second and third rows expect the same paths: a relative LOCALAPPDATA counts as if it were
  // not set.
  const Case cases[] = {
      {local.string(), {local / "Orvakin/ZandrelPellum/inject.json", local / "Orvakin/ZandrelPellum/token"}},
      {std::nullopt, {runtime / "zandrel-inject.json", config / "orvakin/zandrel-inject-token"}},
      {std::string("relative/path"), {runtime / "zandrel-inject.json", config / "orvakin/zandrel-inject-token"}},
  };
  std::filesystem::create_directories(runtime);
  // The folder must be closed to group and others, or it would be passed over in favour of the
  // temporary folder, as the end of this test shows.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ScopedEnv xdg_runtime("XDG_RUNTIME_DIR", runtime.string());
  ScopedEnv xdg_config("XDG_CONFIG_HOME", config.string());
  for (const auto& c : cases) {
    ScopedEnv env("LOCALAPPDATA", c.localappdata);
    auto r = handoff_locations();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->handoff_file, c.expected.handoff_file);
    EXPECT_EQ(r->token_file, c.expected.token_file);
  }
  // Without a runtime folder, or with one that others can reach, the text goes to a private folder
  // of ours in the temporary folder.
  ScopedEnv env("LOCALAPPDATA", std::nullopt);
  ScopedEnv tmp("TMPDIR", dir.path().string());
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  for (const std::optional<std::string>& xdg : {std::optional<std::string>(), std::optional(shared.string())}) {
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", xdg);
    auto r = handoff_locations();
    ASSERT_TRUE(r.has_value());
    // The user id in the folder name keeps users who share one temporary folder apart.
    EXPECT_EQ(r->handoff_file, dir.path() / ("zandrel-" + std::to_string(geteuid())) / "zandrel-inject.json")
        << xdg.value_or("no runtime folder");
  }
}

}  // namespace
}  // namespace zandrel::dictation
