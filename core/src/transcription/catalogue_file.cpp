/*
 * Turns a JSON file into a catalogue by laying its rows over a copy of the built-in one. The top
 * level and the host are checked first, then each listed model is applied in turn, and each of its
 * files is checked before the model's row changes. The first failure ends the reading and the
 * half-edited copy is dropped, so a caller gets a whole catalogue or a reason. The choice for the
 * running process sits on top and falls back to the built-in catalogue.
 */
#include "transcription/catalogue_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "auth/origins.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

#ifndef ZN_DEV_CATALOGUE
// A build that does not define the macro gets 0, which compiles the environment lookup out of
// catalogue_for_this_run.
#define ZN_DEV_CATALOGUE 0
#endif

namespace zandrel::transcription {
namespace {

// Accepts both letter cases; read_file_row lowers the digest afterwards.
bool is_hex_digest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Only the origin: the scheme and authority, with nothing after the port.
bool is_loopback_host(std::string_view host) {
  // The search for a slash starts after the scheme's seven characters, since the scheme's own
  // slashes would match. Even a lone trailing slash is refused, because Catalogue::url adds its
  // own.
  constexpr std::string_view scheme = "http://";
  return auth::origins::is_loopback_http_origin(host) && host.starts_with(scheme) &&
         host.find('/', scheme.size()) == std::string_view::npos;
}

// Refuses both kinds of slash on every platform, and the two dot names, so that a name cannot
// point to another folder. A string_view can carry a NUL, where a C path function would end the
// name early.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Errors name only the model until the file name has been read and accepted; after that they name
// the file too.
Result<ModelFile> read_file_row(const json::Value& v, std::string_view model) {
  auto fields = json::Fields::of(v, "a map", json::Origin::StoredFile);
  if (!fields) return fail(fmt::format("model {}: {}", model, fields.error().text()), ErrorKind::Parse);
  auto name = fields->string("name");
  if (!name) return fail(fmt::format("model {}: {}", model, name.error().text()), ErrorKind::Parse);
  if (!is_plain_name(*name)) return fail(fmt::format("model {}: a file name must be a plain name", model), ErrorKind::Parse);
  auto bytes = fields->u64("bytes");
  if (!bytes) return fail(fmt::format("model {} file {}: {}", model, *name, bytes.error().text()), ErrorKind::Parse);
  // With a size of zero, size_floor would also be zero and an empty file would be big enough.
  if (*bytes == 0) return fail(fmt::format("model {} file {}: size must be above zero", model, *name), ErrorKind::Parse);
  auto digest = fields->opt_string("sha256");
  if (!digest) return fail(fmt::format("model {} file {}: {}", model, *name, digest.error().text()), ErrorKind::Parse);
  // An absent digest and an empty one both end up as the empty string, which means the catalogue
  // has none; the hex check is skipped for it.
  std::string sha = digest->value_or("");
  if (!sha.empty() && !is_hex_digest(sha))
    return fail(fmt::format("model {} file {}: sha256 must be 64 hex characters", model, *name), ErrorKind::Parse);
  // ModelFile keeps digests in lower case, so "AB12…" is stored as "ab12…"; digits pass unchanged.
  std::transform(sha.begin(), sha.end(), sha.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
  return ModelFile{std::move(*name), *bytes, std::move(sha)};
}

// Checks everything before the first write to the entry, so a refused model leaves its row as it
// was.
Status apply_model(Catalogue& catalogue, std::string_view key, const json::Value& v) {
  const auto model = LocalModel::parse(key);
  if (!model) return fail(fmt::format("unknown model \"{}\"", key), ErrorKind::Parse);
  auto fields = json::Fields::of(v, "a map", json::Origin::StoredFile);
  if (!fields) return fail(fmt::format("model {}: {}", key, fields.error().text()), ErrorKind::Parse);
  auto files = fields->array("files");
  if (!files) return fail(fmt::format("model {}: {}", key, files.error().text()), ErrorKind::Parse);
  // The name check further down calls rows.front(), which needs at least one row.
  if ((*files)->empty()) return fail(fmt::format("model {}: no files", key), ErrorKind::Parse);
  auto repository = fields->opt_string("repository");
  if (!repository) return fail(fmt::format("model {}: {}", key, repository.error().text()), ErrorKind::Parse);
  auto revision = fields->opt_string("revision");
  if (!revision) return fail(fmt::format("model {}: {}", key, revision.error().text()), ErrorKind::Parse);

  // A search of its own, because Catalogue::entry gives a const reference and falls back to the
  // first row when nothing matches.
  CatalogueEntry* entry = nullptr;
  for (auto& e : catalogue.entries)
    if (e.model == *model) entry = &e;
  if (entry == nullptr) return fail(fmt::format("unknown model {}", key), ErrorKind::Parse);
  // A Whisper model is one file named as in the models folder; the file rows keep that name.
  if (model->is_whisper() && (*files)->size() != 1)
    return fail(fmt::format("model {}: a Whisper model has exactly one file", key), ErrorKind::Parse);

  // Collected apart from the entry, whose current file name is still needed for the Whisper check.
  // The order in the JSON array becomes the checking and downloading order.
  std::vector<ModelFile> rows;
  for (const auto& f : **files) {
    ZN_TRY_ASSIGN(auto row, read_file_row(f, key));
    if (std::any_of(rows.begin(), rows.end(), [&](const ModelFile& r) { return r.name == row.name; }))
      return fail(fmt::format("model {}: file {} listed twice", key, row.name), ErrorKind::Parse);
    rows.push_back(std::move(row));
  }
  if (model->is_whisper() && rows.front().name != entry->files.front().name)
    return fail(fmt::format("model {}: the file must be named {}", key, entry->files.front().name), ErrorKind::Parse);
  // The list is replaced, not merged: a Parakeet model given with one file has a bundle of just
  // that file. Repository and revision change only when present.
  entry->files = std::move(rows);
  if (*repository) entry->repository = std::move(**repository);
  if (*revision) entry->revision = std::move(**revision);
  return ok();
}

}  // namespace

Result<Catalogue> read_catalogue_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the file cannot be read", ErrorKind::NotFound);
  std::ostringstream text;
  // An empty file sets the fail bit on `text`, not the bad bit on `in`, so it goes on to the
  // parser as an empty string.
  text << in.rdbuf();
  if (in.bad()) return fail("the file cannot be read", ErrorKind::Io);
  auto doc = json::parse(text.str());
  if (!doc) return fail(doc.error().text(), ErrorKind::Parse);
  auto fields = json::Fields::of(*doc, "a map", json::Origin::StoredFile);
  if (!fields) return fail(fields.error().text(), ErrorKind::Parse);
  // Refusing unknown keys turns a misspelt "models" into an error that names the wrong key. Only
  // the top level is checked here.
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (it.key() != "host" && it.key() != "models")
      return fail(fmt::format("unknown field `{}`", it.key()), ErrorKind::Parse);
  }
  auto host = fields->string("host");
  if (!host) return fail(host.error().text(), ErrorKind::Parse);
  if (!is_loopback_host(*host))
    return fail("host must be a loopback http origin (http://127.0.0.1:PORT or http://localhost:PORT)", ErrorKind::Parse);
  auto models = fields->object("models");
  if (!models) return fail(models.error().text(), ErrorKind::Parse);

  // The built-in catalogue is shared and const, so the edits go to a copy. The new host applies to
  // every model, including those that keep their built-in rows.
  Catalogue catalogue = *Catalogue::builtin();
  catalogue.host = std::move(*host);
  for (auto it = (*models)->begin(); it != (*models)->end(); ++it) {
    ZN_TRY(apply_model(catalogue, it.key(), it.value()));
  }
  return catalogue;
}

std::shared_ptr<const Catalogue> catalogue_for_this_run() {
#if ZN_DEV_CATALOGUE
  constexpr std::string_view kTarget = "zandrel_desktop_lib::transcription::catalogue";
  const char* value = std::getenv(std::string(kCatalogueVariable).c_str());
  // An empty variable counts as unset. A file that fails to load falls through to the built-in
  // catalogue below.
  if (value != nullptr && *value != '\0') {
    auto catalogue = read_catalogue_file(value);
    if (catalogue) {
      log::info(kTarget, "Using the model catalogue from {} (host {})", value, catalogue->host);
      return std::make_shared<const Catalogue>(std::move(*catalogue));
    }
    log::error(kTarget, "Model catalogue {} not used: {}; keeping the built-in catalogue", value,
               catalogue.error().text());
  }
#endif
  return Catalogue::builtin();
}

}  // namespace zandrel::transcription
