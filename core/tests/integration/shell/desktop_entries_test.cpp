// The desktop entries we ship and write, checked by Debian's desktop-file-validate.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/autostart.hpp"
#include "support/test_support.hpp"

namespace zandrel::platform {
namespace {

// The validator's verdict and what it said.
std::pair<bool, std::string> validate(const std::filesystem::path& file) {
  // The single quotes keep a path with spaces as one shell word, so the path itself must hold no
  // single quote.
  std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {false, "popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  // Reading to the end first keeps the validator from blocking on a full pipe; pclose then returns
  // a wait status, so death by signal also counts as invalid.
  int status = ::pclose(pipe);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a missing validator fails the
    // test.
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0)
        << "desktop-file-validate is missing: run scripts/bootstrap";
  }
  testing::TempDir tmp;
};

TEST_F(DesktopEntries, ApplicationEntryOpensOurLinks) {
  auto file = std::filesystem::path(ZN_SOURCE_DIR) / "packaging" / "linux" / "zandrel.desktop";
  auto [valid, said] = validate(file);
  EXPECT_TRUE(valid) << said;
  auto text = testing::read_file(file);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/zandrel;\n"), std::string::npos);
  // %u hands the opened link to the program as one argument.
  auto exec = text.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  // Skips the matched line break: for "\nExec=zandrel %u\n", exec is 0 and the next break 16,
  // giving 15 characters, "Exec=zandrel %u".
  auto line = text.substr(exec + 1, text.find('\n', exec + 1) - exec - 1);
  EXPECT_TRUE(line.ends_with(" %u")) << line;
}

TEST_F(DesktopEntries, AutostartEntriesAreValidForAwkwardPaths) {
  for (const char* exe : {"/usr/bin/zandrel", "/opt/My Apps/zandrel", "/opt/it's \"here\"/zandrel",
                          "/opt/$HOME/`id`/zandrel", "/opt/a\\b/100%/zandrel", "/opt/;&|<>~*?#()/zandrel"}) {
    auto text = autostart_entry(exe);
    ASSERT_TRUE(text) << exe;
    // The awkward path appears only inside the entry; the file name stays plain, as the quoting in
    // validate() needs.
    auto file = tmp.path() / "zandrel.desktop";
    testing::write_file(file, *text);
    auto [valid, said] = validate(file);
    EXPECT_TRUE(valid) << exe << "\n" << *text << said;
  }
}

}  // namespace
}  // namespace zandrel::platform
