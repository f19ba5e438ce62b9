#pragma once
// A model catalogue read from a JSON file, for development and test builds that point the app at a
// loopback model host. The file names the host and, per model, the files with their sizes and SHA-256
// digests; every model it leaves out keeps its built-in row:
//
//   {"host": "http://127.0.0.1:8123",
//    "models": {"parakeet-v3": {"files": [{"name": "vocab.txt", "bytes": 120, "sha256": "ab…"}, …],
//                               "repository": "owner/name", "revision": "main"}}}
//
// "repository" and "revision" are optional. The host must be a loopback http origin
// ("http://127.0.0.1:PORT" or "http://localhost:PORT", nothing after the port); file names are plain
// names (no folder part); sizes are above zero; a digest is 64 hex characters or absent.
//
// `catalogue_for_this_run` is what the application uses: the built-in catalogue, or, in builds with
// ZN_DEV_HOOKS, the file named by ZANDREL_MODEL_CATALOGUE when that variable is set. A file that
// cannot be used is logged as an error ("Model catalogue {path} not used: {reason}; keeping the
// built-in catalogue") and the built-in catalogue is kept. Release builds never read the variable.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "transcription/catalogue.hpp"

namespace zandrel::transcription {

inline constexpr std::string_view kCatalogueVariable = "ZANDREL_MODEL_CATALOGUE";

// The built-in catalogue with the rows of the file at `path` applied; the failure names the reason.
Result<Catalogue> read_catalogue_file(const std::filesystem::path& path);

// The catalogue for this process (see above).
std::shared_ptr<const Catalogue> catalogue_for_this_run();

}  // namespace zandrel::transcription
