#pragma once
// The updater: finds a newer release in the update manifest on the maker's download host, downloads
// it with progress, and checks its minisign signature with the public key of the settings.
//
//   auto updater = Updater::create(UpdaterSettings{}, client);
//   auto found = (*updater)->check(page_headers);            // none: this version is current
//   if (found && *found) (*updater)->download_and_install(**found, on_event);
//
// `check` fetches the manifest (with the headers the page passes; HTTP 204 means no update), reads
// it (manifest.hpp), and answers an update only when its version is newer than the running one
// (version.hpp); the download of this system's target is needed only then.
// `download_and_install` streams the download through the signature check and reports Started (with
// the announced length, if any), Progress (the bytes since the last event, at least
// `progress_step_bytes` apart except for the last) and Finished. It then verifies the signature, and
// only a verified download reaches the install step. This Linux build knows no package kind it
// could install by itself, so the install step refuses with kNoInstallerText; the dashboard points
// package installs to the package manager. Nothing of the download is kept.
//
// Every failure is an error whose text can be shown to the user: a transport failure starts with
// "error sending request", so the pages treat it as a network failure. Calls block; run them off the
// main loop. A set `cancel` flag ends a transfer within ~100 ms. One updater may serve many threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "http/client.hpp"
#include "shell/updater/minisign.hpp"

namespace zandrel::shell::updater {

// The maker's download host and the manifest's path on it.
inline constexpr std::string_view kDefaultEndpoint = "https://download.zandrel.app/zandrel/latest/latest.json";
// The base64 of the release key's minisign public-key file.
inline constexpr std::string_view kDefaultPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDI0QUM4QkYyNkZEQThCMgpSV1N5cVAwbXY4aEswcWVwSFRqY2Z5QUNPd3lx"
    "YzloVWlYZkpRcllFbUhoR0g4VDVPVmlHU09STwo=";
inline constexpr std::string_view kNoInstallerText = "Updates are installed with your package manager on this system";

struct UpdaterSettings {
  std::string endpoint = std::string(kDefaultEndpoint);
  std::string public_key = std::string(kDefaultPublicKey);
  // How the Windows installer runs (progress shown, no questions); no installer of this build reads it.
  std::string windows_install_mode = "passive";
  std::vector<std::string> targets;  // empty: default_targets()
  std::string current_version;       // empty: the package version
  std::chrono::milliseconds check_timeout{30000};
  std::chrono::milliseconds download_stall_timeout{60000};
  std::size_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_download_bytes = 512ull << 20;
  std::uint64_t progress_step_bytes = 64u << 10;
};

// A newer release found by `check`, and what its download needs.
struct Update {
  std::string version;          // as the manifest writes it
  std::string current_version;  // the running version
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the manifest's notes
  std::string target;
  std::string url;
  std::string signature;  // base64 of the signature file
  http::Headers headers;  // those of the check, sent with the download too
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length;  // announced length, when known
  std::uint64_t chunk_length = 0;               // Progress: bytes since the last event
};

class Updater {
 public:
  // Fails when the public key setting or the running version cannot be read.
  static Result<std::unique_ptr<Updater>> create(UpdaterSettings settings, std::shared_ptr<const http::Client> client);

  [[nodiscard]] Result<std::optional<Update>> check(const http::Headers& headers,
                                                    const std::atomic<bool>* cancel = nullptr) const;
  [[nodiscard]] Status download_and_install(const Update& update,
                                            const std::function<void(const DownloadEvent&)>& on_event,
                                            const std::atomic<bool>* cancel = nullptr) const;

  [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, std::shared_ptr<const http::Client> client, minisign::PublicKey key);
  UpdaterSettings settings_;
  std::shared_ptr<const http::Client> client_;
  minisign::PublicKey key_;
};

// The HTTP client the updater uses in the application: no application headers of its own (the page
// passes them), failures left to the page to report.
Result<std::shared_ptr<const http::Client>> make_update_client(const http::Network& network);

}  // namespace zandrel::shell::updater
