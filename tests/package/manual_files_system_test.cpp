// The manual page's FILES section against what the real application does on a fresh profile: the
// paths it logs, and the files and folders of its own it makes in the user's folders and the runtime
// folder. The application runs with HOME and every XDG folder where the manual page says (~/.config,
// ~/.local/share, ~/.cache under a scratch home, the harness's runtime folder), so each "~/…" and
// "$XDG_RUNTIME_DIR/…" of the page names one place.
//
// - every path the application logs under those folders is named by an entry;
// - everything of ours it made there is an entry, lies in one, or holds one;
// - every entry it did not make at this start is one made only on demand (the table below).

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "support/test_support.hpp"

namespace zandrel::system_test {
namespace {

namespace fs = std::filesystem;

// Entries under the home and the runtime folder that a plain start does not make: the sign-in, launch
// at login (this build runs from its build tree, so it does not turn it on), a hand-off to Pellum, a
// lent key, a crash, and the single instance's fallback for a runtime folder that is not private.
const std::set<std::string> kMadeOnDemand = {
    "~/.config/com.orvakin.zandrel/auth_credentials.enc",
    "~/.config/autostart/zandrel.desktop",
    "~/.config/orvakin/zandrel-inject-token",
    "~/.local/share/zandrel/crashes/",
    "$XDG_RUNTIME_DIR/zandrel-inject.json",
    "$XDG_RUNTIME_DIR/zandrel-lent-key-UID-DISPLAY",
    "~/.cache/zandrel/instance/",
};

// The paths the FILES section names: the first word of each `.I`/`.IR` line, the man page's `\-`
// read as `-`.
std::vector<std::string> manual_page_files(const std::string& page) {
  std::vector<std::string> out;
  std::istringstream lines(page);
  bool in_files = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(".SH ")) in_files = line == ".SH FILES";
    if (!in_files || !(line.starts_with(".I ") || line.starts_with(".IR "))) continue;
    std::string word = line.substr(line.find(' ') + 1);
    word = word.substr(0, word.find(' '));
    for (auto at = word.find("\\-"); at != std::string::npos; at = word.find("\\-")) word.replace(at, 2, "-");
    while (!word.empty() && (word.back() == ',' || word.back() == '.')) word.pop_back();
    if (word.starts_with("~/") || word.starts_with("$XDG_RUNTIME_DIR/") || word.starts_with("/")) out.push_back(word);
  }
  return out;
}

class ManualFiles {
 public:
  ManualFiles(fs::path home, fs::path runtime) : home_(std::move(home)), runtime_(std::move(runtime)) {}

  // The entry as a glob over this run's folders: UID, DISPLAY and SECONDS stand for any value.
  [[nodiscard]] std::string pattern(const std::string& entry) const {
    std::string p = entry;
    if (p.starts_with("~/")) p = home_.string() + p.substr(1);
    if (p.starts_with("$XDG_RUNTIME_DIR/")) p = runtime_.string() + p.substr(16);
    for (const char* word : {"UID", "DISPLAY", "SECONDS"})
      for (auto at = p.find(word); at != std::string::npos; at = p.find(word)) p.replace(at, std::string(word).size(), "*");
    return p;
  }
  // Whether `path` is what `entry` names (a folder entry: the folder itself).
  [[nodiscard]] bool names(const std::string& entry, const fs::path& path) const {
    std::string p = pattern(entry);
    if (p.ends_with('/')) p.pop_back();
    return fnmatch(p.c_str(), path.string().c_str(), FNM_PATHNAME) == 0;
  }
  // Whether `path` is named by `entry`, lies inside the folder it names, or is a folder that holds it.
  [[nodiscard]] bool covers(const std::string& entry, const fs::path& path) const {
    if (names(entry, path)) return true;
    const std::string inside = path.string() + "/*";
    if (fnmatch(inside.c_str(), pattern(entry).c_str(), 0) == 0) return true;
    if (!entry.ends_with('/')) return false;
    for (fs::path up = path.parent_path(); up != up.parent_path(); up = up.parent_path())
      if (names(entry, up)) return true;
    return false;
  }

 private:
  fs::path home_;
  fs::path runtime_;
};

// What of ours lies in the folders the application uses: our folders in the home's XDG folders
// (others, such as fontconfig's or Mesa's caches, belong to libraries) and "zandrel…" in the runtime
// folder, walked whole.
std::vector<fs::path> our_files(const fs::path& home, const fs::path& runtime) {
  std::vector<fs::path> roots;
  for (const char* dir : {".config", ".local/share", ".cache"})
    for (const char* ours : {"zandrel", "com.orvakin.zandrel", "orvakin", "autostart"}) roots.push_back(home / dir / ours);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runtime, ec))
    if (e.path().filename().string().starts_with("zandrel")) roots.push_back(e.path());
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    if (!fs::exists(fs::symlink_status(root))) continue;
    out.push_back(root);
    if (!fs::is_directory(fs::symlink_status(root))) continue;
    for (const auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec))
      out.push_back(e.path());
  }
  return out;
}

TEST(ManualPage, FilesSectionNamesWhatTheProgramUses) {
  zandrel::testing::TempDir scratch;
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  AppOptions options;
  options.model_on_disk = false;
  options.environment = {{"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"XDG_DATA_HOME", (home / ".local/share").string()},
                         {"XDG_CACHE_HOME", (home / ".cache").string()}};
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  const char* runtime_env = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime_env, nullptr);
  const fs::path runtime = runtime_env;

  const auto page = slurp(fs::path(ZN_SOURCE_DIR) / "packaging/linux/zandrel.1");
  ASSERT_TRUE(page);
  // Only the entries in this run's folders: the others (/usr/lib/zandrel, /tmp without a runtime
  // folder) would match the scratch folders by their names.
  std::vector<std::string> entries;
  for (const auto& e : manual_page_files(*page))
    if (e.starts_with("~/") || e.starts_with("$XDG_RUNTIME_DIR/")) entries.push_back(e);
  ASSERT_GE(entries.size(), 5u) << *page;
  const ManualFiles files(home, runtime);

  // The paths the log names in our folders, each named by an entry of its own.
  const std::string log = app.log();
  const std::regex path_in_log("(/[^\\s\"',;:()]+)");
  std::set<std::string> logged;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), path_in_log); it != std::sregex_iterator(); ++it) {
    const fs::path p = fs::path((*it)[1].str()).lexically_normal();
    const std::string text = p.string();
    if (text.starts_with(home.string() + "/") || text.starts_with(runtime.string() + "/")) logged.insert(text);
  }
  EXPECT_FALSE(logged.empty()) << log;
  for (const auto& p : logged) {
    bool named = false;
    for (const auto& e : entries) named = named || files.names(e, p);
    EXPECT_TRUE(named) << "the program logs " << p << ", which no FILES entry of the manual page names";
  }

  // Everything of ours it made lies in an entry.
  const auto made = our_files(home, runtime);
  std::string listing;
  for (const auto& p : made) listing += p.string() + "\n";
  for (const auto& p : made) {
    bool covered = false;
    for (const auto& e : entries) covered = covered || files.covers(e, p);
    EXPECT_TRUE(covered) << "the program made " << p << ", which the manual page's FILES leave out";
  }

  // Every entry it did not make is one made on demand.
  for (const auto& e : entries) {
    if (kMadeOnDemand.contains(e)) continue;
    bool found = false;
    for (const auto& p : made) found = found || files.names(e, p);
    EXPECT_TRUE(found) << "the manual page names " << e << ", which the program did not make; it made:\n" << listing;
  }
}

}  // namespace
}  // namespace zandrel::system_test
