#pragma once
// The update manifest the updater fetches from the download host: one JSON object
//
//   { "version": "2.9.0", "notes": "…", "pub_date": "2026-07-01T12:00:00Z",
//     "platforms": { "linux-x86_64": { "signature": "<base64 of the signature file>", "url": "https://…" },
//                    "windows-x86_64": { … }, … } }
//
// `version` is required; `notes` and `pub_date` may be absent or null. `platforms` maps a target
// ("{os}-{arch}", optionally followed by "-{package kind}") to the download of that target; entries of
// other targets are not looked at, so a manifest that also serves other systems is read the same.
// This build's targets are those of `default_targets()`: "linux-x86_64" on x86-64 ("linux-aarch64",
// "linux-armv7", "linux-i686" on those), the first match in the list wins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace zandrel::shell::updater {

struct PlatformDownload {
  std::string target;
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  json::Value platforms;  // the object as it came

  // The download of the first of `targets` the manifest lists; fails when it lists none of them or
  // that entry lacks a text `url` or `signature`.
  [[nodiscard]] Result<PlatformDownload> download_for(const std::vector<std::string>& targets) const;
};

Result<Manifest> parse_manifest(std::string_view text);

// The targets this build looks for, in order.
std::vector<std::string> default_targets();

}  // namespace zandrel::shell::updater
