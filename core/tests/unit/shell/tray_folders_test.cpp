#include "shell/tray_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace zandrel::shell {
namespace {

namespace fs = std::filesystem;
using zandrel::testing::TempDir;
using zandrel::testing::write_file;

TEST(TrayFoldersTest, MadeFolderIsPrivateLockedAndGoesWithItsOwner) {
  TempDir parent;
  fs::path path;
  {
    auto folder = TrayImageFolder::create(parent.path());
    ASSERT_TRUE(folder) << folder.error().text();
    path = folder->path();
    EXPECT_TRUE(path.filename().string().starts_with("zandrel-tray-"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    write_file(path / "zandrel-tray.png", "png");
    // Held by a live process (this one): a start beside it must leave it.
    EXPECT_EQ(remove_stale_tray_folders(parent.path()), 0);
    EXPECT_TRUE(fs::exists(path / "zandrel-tray.png"));
  }
  EXPECT_FALSE(fs::exists(path));
}

// What a session that ended without tearing its tray down leaves: its folder, image and lock file.
TEST(TrayFoldersTest, FolderOfAnEndedProcessIsRemoved) {
  TempDir parent;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto folder = TrayImageFolder::create(parent.path());
    if (!folder) ::_exit(1);
    write_file(folder->path() / "zandrel-tray.png", "png");
    ::_exit(0);  // no destructor runs, as when the display goes away under the app
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 1);

  EXPECT_EQ(remove_stale_tray_folders(parent.path()), 1);
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(TrayFoldersTest, OnlyOurFoldersThatNobodyHoldsAreRemoved) {
  TempDir parent;
  const fs::path root = parent.path();
  // Removed: an older build's folder, which has no lock file, with an image left half written.
  fs::create_directory(root / "zandrel-tray-old111");
  write_file(root / "zandrel-tray-old111" / "zandrel-tray.png", "png");
  write_file(root / "zandrel-tray-old111" / "zandrel-tray.png.AB12CD", "pn");
  // Kept: a folder that holds a folder; another program's folder; a file with our prefix; a link with
  // our prefix to a folder elsewhere, whose contents stay untouched.
  fs::create_directories(root / "zandrel-tray-nested1" / "inner");
  fs::create_directory(root / "other-tray-abc123");
  write_file(root / "other-tray-abc123" / "zandrel-tray.png", "png");
  write_file(root / "zandrel-tray-file11", "not a folder");
  fs::create_directory(root / "elsewhere");
  write_file(root / "elsewhere" / "keep.txt", "keep");
  fs::create_directory_symlink(root / "elsewhere", root / "zandrel-tray-link11");

  EXPECT_EQ(remove_stale_tray_folders(root), 1);
  EXPECT_FALSE(fs::exists(root / "zandrel-tray-old111"));
  EXPECT_TRUE(fs::exists(root / "zandrel-tray-nested1" / "inner"));
  EXPECT_TRUE(fs::exists(root / "other-tray-abc123" / "zandrel-tray.png"));
  EXPECT_TRUE(fs::exists(root / "zandrel-tray-file11"));
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "zandrel-tray-link11"));
  EXPECT_EQ(remove_stale_tray_folders(root / "missing"), 0);
}

// Whether a folder goes is decided before anything in it does: one that holds anything but our own
// files (the lock, the image, the image's temporary file) keeps every entry it had. A FIFO where the
// lock belongs is looked at, never waited on.
TEST(TrayFoldersTest, AFolderHoldingAnythingButOurFilesIsLeftWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> files;    // regular files, relative to the folder
    std::vector<std::string> folders;  // sub-folders
    std::vector<std::string> fifos;
    bool removed;
  };
  const Case cases[] = {
      {"our image and lock", {"zandrel-tray.png", "owner.lock"}, {}, {}, true},
      {"our image half written", {"zandrel-tray.png.X1Y2Z3"}, {}, {}, true},
      {"a user's note beside a sub-folder", {"notes.txt", "sub/deep.txt"}, {"sub"}, {}, false},
      {"a user's note alone", {"notes.txt"}, {}, {}, false},
      {"our image and another file", {"zandrel-tray.png", "notes.txt"}, {}, {}, false},
      {"a name that only starts like our image's", {"zandrel-tray.pngx"}, {}, {}, false},
      {"a FIFO where the lock belongs", {"zandrel-tray.png"}, {}, {"owner.lock"}, false},
      {"a FIFO beside our image", {"zandrel-tray.png"}, {}, {"zandrel-tray.png.fifo1"}, false},
  };
  TempDir parent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = parent / "zandrel-tray-case01";
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directory(dir));
    for (const auto& f : c.folders) fs::create_directories(dir / f);
    for (const auto& f : c.files) write_file(dir / f, "x");
    for (const auto& f : c.fifos) ASSERT_EQ(::mkfifo((dir / f).c_str(), 0600), 0);

    EXPECT_EQ(remove_stale_tray_folders(parent.path()), c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(dir), !c.removed);
    if (c.removed) continue;
    for (const auto& f : c.files) EXPECT_TRUE(fs::exists(dir / f)) << f;
    for (const auto& f : c.fifos) EXPECT_TRUE(fs::is_fifo(dir / f)) << f;
  }
}

}  // namespace
}  // namespace zandrel::shell
