// The update manifest the updater fetches. The reader either fails or gives a manifest whose fields
// are exactly those of the JSON object it read (a text `version`, `notes` and `pub_date` texts or
// absent, the `platforms` object as it came), and it refuses everything else. The download for a list
// of targets is the entry of the first target the manifest lists, with exactly its `url` and
// `signature` texts, or a failure when that entry lacks them; with none of the targets listed it is
// "not found". The targets tried are this build's, and the first and last names the manifest lists.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "fuzz_check.hpp"
#include "shell/updater/manifest.hpp"

using namespace zandrel;
using namespace zandrel::shell::updater;

namespace {

// What an optional text member must read as; none when it is neither absent, null nor a text.
std::optional<std::optional<std::string>> optional_text(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

void check_download(const Manifest& m, const std::vector<std::string>& targets) {
  const auto got = m.download_for(targets);
  for (const auto& t : targets) {
    const auto it = m.platforms.find(t);
    if (it == m.platforms.end()) continue;
    const bool usable = it->is_object() && it->contains("url") && (*it)["url"].is_string() &&
                        it->contains("signature") && (*it)["signature"].is_string();
    if (!usable) {
      FUZZ_CHECK(!got.has_value());
      return;
    }
    FUZZ_CHECK(got.has_value());
    FUZZ_CHECK(got->target == t);
    FUZZ_CHECK(got->url == (*it)["url"].get<std::string>());
    FUZZ_CHECK(got->signature == (*it)["signature"].get<std::string>());
    return;
  }
  FUZZ_CHECK(!got.has_value() && got.error().is(ErrorKind::NotFound));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = parse_manifest(text);
  const auto json = json::parse(text);

  // Accepted exactly when the object has what a manifest needs.
  std::optional<std::optional<std::string>> notes, date;
  bool acceptable = json && json->is_object() && json->contains("version") && (*json)["version"].is_string() &&
                    json->contains("platforms") && (*json)["platforms"].is_object();
  if (acceptable) {
    notes = optional_text(*json, "notes");
    date = optional_text(*json, "pub_date");
    acceptable = notes.has_value() && date.has_value();
  }
  FUZZ_CHECK(manifest.has_value() == acceptable);
  if (!manifest) return 0;

  FUZZ_CHECK(manifest->version == (*json)["version"].get<std::string>());
  FUZZ_CHECK(manifest->notes == *notes);
  FUZZ_CHECK(manifest->pub_date == *date);
  FUZZ_CHECK(manifest->platforms == (*json)["platforms"]);

  check_download(*manifest, default_targets());
  if (!manifest->platforms.empty()) {
    check_download(*manifest, {manifest->platforms.begin().key()});
    check_download(*manifest, {"no-such-target", (--manifest->platforms.end()).key()});
  }
  check_download(*manifest, {});
  return 0;
}
