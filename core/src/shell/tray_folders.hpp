#pragma once
// The tray icon's image folders: a status notifier host reads the icon from a file, so each running
// session writes its image into a private folder "zandrel-tray-XXXXXX" in the user's private temporary
// folder (platform/paths.hpp private_temp_dir: the runtime folder, else a 0700 one in /tmp). A session
// that ends without taking its folder down (the display went away, the process was killed) leaves it
// behind, so each folder holds a lock file its owner keeps locked (flock) for as long as it lives: the
// kernel drops that lock with the process, and a later start removes the folders nobody holds.
//
// Called on the main thread at tray creation and teardown; nothing here is shared between threads.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::shell {

inline constexpr std::string_view kTrayFolderPrefix = "zandrel-tray-";
inline constexpr std::string_view kTrayFolderLock = "owner.lock";
// The image's name, as the host is told it; the file is "<name>.png".
inline constexpr std::string_view kTrayImageName = "zandrel-tray";

// A folder this process made and holds locked; removed with what it holds on `remove()` or with the
// object. Move-only.
class TrayImageFolder {
 public:
  // Makes a fresh "zandrel-tray-XXXXXX" (0700) under `parent` with its lock file (0600) taken.
  static Result<TrayImageFolder> create(const std::filesystem::path& parent);

  TrayImageFolder(TrayImageFolder&& other) noexcept;
  TrayImageFolder& operator=(TrayImageFolder&& other) noexcept;
  TrayImageFolder(const TrayImageFolder&) = delete;
  TrayImageFolder& operator=(const TrayImageFolder&) = delete;
  ~TrayImageFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder's files, the lock and the folder, and lets the lock go; a folder that came to
// hold anything but our own files is left whole. Idempotent.
  void remove();

 private:
  TrayImageFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Removes every "zandrel-tray-*" folder under `parent` that belongs to this user and whose lock no
// live process holds, or that has no lock file (made by a build before the lock, or by a start that
// ended between making the folder and its lock; only one instance runs per user, so none is being made
// now). Only a folder holding nothing but our own files (the lock, the image and the image's temporary
// file, each a regular file of this user's) is removed: that is decided before anything in it goes, so
// a folder holding anything else is left whole. Symbolic links are never followed, and a lock that is
// not a regular file is never opened in a way that waits. Returns how many folders were removed.
int remove_stale_tray_folders(const std::filesystem::path& parent);

}  // namespace zandrel::shell
