// A dictation in the real application while its data folder's disk is full: the text still reaches our
// GTK text window, the windows are told, once, that History could not save it and why, and once space
// is freed the dictations kept meanwhile are in History and counted after the application quits. The
// data folder is moved onto a small tmpfs of the test's own and the tmpfs filled up once the application
// runs; mounting needs root, so elsewhere the test is skipped.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app_harness.hpp"

namespace zandrel::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = AutomationClient::Json;

std::uintmax_t bytes_under(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// The data folder, with what it holds, on a tmpfs with a little room to spare; the tmpfs is taken off
// again (lazily, as the application may still hold files there) when this goes.
class FolderOnTmpfs {
 public:
  explicit FolderOnTmpfs(fs::path folder) : folder_(std::move(folder)) {
    const fs::path aside = folder_.string() + ".aside";
    std::error_code ec;
    fs::copy(folder_, aside, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      error_ = "copying the data folder aside: " + ec.message();
      return;
    }
    const std::string options = "size=" + std::to_string(bytes_under(aside) / 1024 + 2048) + "k,mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    fs::copy(aside, folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) error_ = "copying the data folder back: " + ec.message();
    fs::remove_all(aside, ec);
  }
  ~FolderOnTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FolderOnTmpfs(const FolderOnTmpfs&) = delete;
  FolderOnTmpfs& operator=(const FolderOnTmpfs&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& error() const { return error_; }

  // Takes every free block that is left.
  bool fill() const {
    const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  // Gives back what fill() took.
  void free_up() const { fs::remove(folder_ / "filler"); }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

class FullDisk : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(FullDisk, ADictationHistoryCannotSaveIsPastedToldOnceAndSavedOnceThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the test's tmpfs needs root";
  AppOptions options;
  options.automation = true;
  options.sound_server = GetParam();
  AppHarness app(options);
  ASSERT_TRUE(app.ok()) << app.failure() << "\n" << app.log();
  ASSERT_TRUE(app.wait_log("Background-loaded local model: ParakeetV3", 120s)) << app.log();

  FolderOnTmpfs disk(app.config_dir());
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here (" << disk.error() << ")";
  ASSERT_TRUE(disk.error().empty()) << disk.error();
  ASSERT_TRUE(disk.fill());

  const auto is_notice = [](const Json& e) {
    return e["event"] == "injection-notice" && e["payload"]["kind"] == "history_not_saved";
  };
  for (int dictation = 1; dictation <= 2; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation));
    const auto mark = app.log_size();
    ASSERT_TRUE(app.speak_with_push_to_talk(mark)) << app.failure() << "\n" << app.log();
    // Each dictation adds the tone's text to the window.
    const auto pasted = [&](const std::string& text) {
      int found = 0;
      for (auto at = text.find(AppHarness::tone_text()); at != std::string::npos;
           at = text.find(AppHarness::tone_text(), at + 1))
        ++found;
      return found;
    };
    std::optional<std::string> text;
    ASSERT_TRUE(wait_until([&] { return (text = app.target_text()) && pasted(*text) == dictation; }, 90s, 5ms))
        << "window holds: " << text.value_or("<nothing>") << "\n" << app.log();
    ASSERT_TRUE(app.wait_log("Command record_transcription from main answered", 30s, mark)) << app.log();
  }
  const auto notice = app.automation().wait_event(is_notice, 10s);
  ASSERT_TRUE(notice.has_value()) << "no notice that History did not save the dictation\n" << app.log();
  EXPECT_EQ(notice->at("payload").at("message"),
            "Couldn't save this dictation to History: the disk is full. Zandrel keeps it until there is room — free "
            "up space before you quit Zandrel.");
  EXPECT_FALSE(app.automation().wait_event(is_notice, 2s).has_value()) << "the second dictation told it again";

  // As the notice asks: space freed, then the quit. Both dictations are in History and counted.
  disk.free_up();
  EXPECT_EQ(app.stop_app(), 0) << app.log();
  const auto history = Json::parse(slurp(app.config_dir() / "history.json").value_or("{}"));
  ASSERT_TRUE(history.contains("records")) << history.dump();
  ASSERT_EQ(history["records"].size(), 2u) << history.dump();
  for (const auto& record : history["records"]) {
    EXPECT_NE(record["text"].get<std::string>().find(AppHarness::tone_text()), std::string::npos) << record.dump();
  }
  const auto stats = Json::parse(slurp(app.config_dir() / "statistics.json").value_or("{}"));
  EXPECT_EQ(stats["total_sessions"], 2) << stats.dump();
}

ZN_ON_EACH_SOUND_SERVER(FullDisk);

}  // namespace
}  // namespace zandrel::system_test
