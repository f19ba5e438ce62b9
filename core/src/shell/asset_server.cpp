/*
 * Turns a request path into a response built from the embedded bundle. The path is normalized to a
 * key, the key and two variants of it are looked up by binary search, and the entry page stands in
 * when none matches. The file found, not the path requested, then decides the content type and
 * whether a policy is attached, so a fallback answer is labelled as HTML. The bundle is held by
 * reference and must outlive the server.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "shell/content_policy.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and is not decoded again. An escape cut short
// by the end of the text, such as "%4", is copied as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

const PageHashes* page_hashes(const AssetBundle& bundle, std::string_view path) {
  for (const auto& p : bundle.pages)
    if (p.path == path) return &p;
  return nullptr;
}

}  // namespace

// The trailing slash is removed before decoding, so one written as "%2F" at the end survives.
// "/docs/" gives "/docs"; both "" and "/" give "/index.html".
std::string normalize_request_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string decoded = percent_decode(request_path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return "/" + decoded;
}

// Matching is case-sensitive, so "A.PNG" gets the fallback type. Each suffix includes its dot, so
// ".js" does not match a ".mjs" file and the table order does not matter.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return type;
  return "application/octet-stream";
}

// Decodes through a fixed 64 KiB buffer, which is reused from its start in each round and whose
// filled part is appended to the result. All input is supplied at once, so a decoder asking for
// more means truncated data and ends the loop as a failure.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("brotli decoder unavailable");
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after a complete stream count as corruption too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return fail("corrupt embedded asset");
  return out;
}

// The binary search relies on the files being sorted byte-wise by path; an entry out of order
// could be missed.
const EmbeddedFile* AssetServer::find(std::string_view path) const {
  const auto files = bundle_.files;
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

Result<AssetResponse> AssetServer::serve(std::string_view request_path) const {
  const std::string key = normalize_request_path(request_path);
  const EmbeddedFile* file = nullptr;
  // The exact path wins over the variants: "/settings" tries "/settings", "/settings.html", then
  // "/settings/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if ((file = find(candidate)) != nullptr) break;
  if (file == nullptr) {
    log::debug(kLogTarget, "asset {} not found, serving the entry page", key);
    file = find("/index.html");
  }
  if (file == nullptr) return fail("the web UI has no entry page", ErrorKind::NotFound);

  ZN_TRY_ASSIGN(auto body, brotli_decompress(file->brotli));
  AssetResponse response;
  response.path = std::string(file->path);
  response.content_type = std::string(content_type_for(file->path));
  response.body = std::move(body);
  if (ends_with(file->path, ".html")) {
    // A page without an entry here still gets a policy, with the bundle's script hashes alone.
    const PageHashes* page = page_hashes(bundle_, file->path);
    response.content_security_policy =
        page_content_policy(bundle_.script_hashes, page ? page->inline_script_hashes : std::span<const std::string_view>{});
  }
  return response;
}

}  // namespace zandrel::shell
