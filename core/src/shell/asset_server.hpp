#pragma once
// Answers the pages' requests to our own origin from an embedded asset bundle.
//
// The request path is resolved as follows: one trailing "/" is removed, the rest percent-decoded
// (an invalid escape stays as written) and its leading "/" dropped; an empty path means
// "index.html". The bundle is searched for the path, then the path with ".html", then with
// "/index.html"; a path none of these finds is answered with the entry page "index.html" (logged at
// debug level), so a window always shows the application. Lookups never touch the file system.
//
// HTML responses carry the page's content-security policy (content_policy.hpp) with every script
// hash of the bundle and the page's inline-script hashes; other files carry none. The content is
// decompressed on every request. Thread-safe: the server holds constant data only.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/embedded_assets.hpp"

namespace zandrel::shell {

struct AssetResponse {
  std::string path;          // the bundle path served, for example "/index.html"
  std::string content_type;  // "text/html", "text/javascript", "font/woff2", …
  std::string body;          // decompressed content
  std::optional<std::string> content_security_policy;  // HTML only
};

// The bundle key a request path resolves to before any fallback ("/" + decoded path, or "/index.html").
std::string normalize_request_path(std::string_view request_path);

// The content type of a file by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

// Brotli decompression of a whole buffer.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

class AssetServer {
 public:
  explicit AssetServer(const AssetBundle& bundle) : bundle_(bundle) {}

  // The file a request path resolves to. Fails only when the bundle has no entry page, or the
  // stored content does not decompress.
  Result<AssetResponse> serve(std::string_view request_path) const;

  // The stored file at exactly `path` ("/index.html"), or null.
  const EmbeddedFile* find(std::string_view path) const;

 private:
  const AssetBundle& bundle_;
};

}  // namespace zandrel::shell
