/*
 * Reads the update manifest's JSON and picks the download for this system out of it.
 * `parse_manifest` checks the top-level fields and keeps `platforms` unexamined; an entry in it is
 * checked only when `download_for` selects it. Callers pass a target list such as that of
 * `default_targets`, whose order decides the choice.
 */
#include "shell/updater/manifest.hpp"

namespace zandrel::shell::updater {
namespace {

// Absent and null both give an empty optional. A value of another type, such as a number, is an
// error, and it fails the whole parse through ZN_TRY_ASSIGN.
Result<std::optional<std::string>> optional_text(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("the update manifest's `") + key + "` is not a text", ErrorKind::Parse);
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("the update manifest is not valid JSON: " + parsed.error().text(), ErrorKind::Parse);
  if (!parsed->is_object()) return fail("the update manifest is not a JSON object", ErrorKind::Parse);
  Manifest m;
  const auto version = parsed->find("version");
  if (version == parsed->end() || !version->is_string())
    return fail("the update manifest has no `version` text", ErrorKind::Parse);
  m.version = version->get<std::string>();
  ZN_TRY_ASSIGN(auto notes, optional_text(*parsed, "notes"));
  m.notes = std::move(notes);
  ZN_TRY_ASSIGN(auto date, optional_text(*parsed, "pub_date"));
  m.pub_date = std::move(date);
  const auto platforms = parsed->find("platforms");
  if (platforms == parsed->end() || !platforms->is_object())
    return fail("the update manifest has no `platforms` object", ErrorKind::Parse);
  m.platforms = *platforms;
  return m;
}

Result<PlatformDownload> Manifest::download_for(const std::vector<std::string>& targets) const {
  for (const auto& target : targets) {
    const auto it = platforms.find(target);
    if (it == platforms.end()) continue;
    // For an entry that is not an object both iterators are just `end()`; the condition below
    // tests `is_object` first, so they are never dereferenced then.
    const auto url = it->is_object() ? it->find("url") : it->end();
    const auto signature = it->is_object() ? it->find("signature") : it->end();
    // A listed but malformed entry ends the search with a Parse error; later targets are not
    // tried. Only a target missing from the manifest moves the loop on.
    if (!it->is_object() || url == it->end() || !url->is_string() || signature == it->end() || !signature->is_string())
      return fail("the update manifest's entry for " + target + " needs the texts `url` and `signature`",
                  ErrorKind::Parse);
    return PlatformDownload{target, url->get<std::string>(), signature->get<std::string>()};
  }
  std::string names;
  for (const auto& t : targets) names += (names.empty() ? "" : ", ") + t;
  return fail("the update manifest has no download for this system (" + names + ")", ErrorKind::NotFound);
}

std::vector<std::string> default_targets() {
#if defined(__x86_64__)
  return {"linux-x86_64"};
#elif defined(__aarch64__)
  return {"linux-aarch64"};
#elif defined(__arm__)
  return {"linux-armv7"};
#elif defined(__i386__)
  return {"linux-i686"};
#else
  // With no targets, `download_for` skips its loop and returns NotFound, its message ending in
  // empty parentheses.
  return {};
#endif
}

}  // namespace zandrel::shell::updater
