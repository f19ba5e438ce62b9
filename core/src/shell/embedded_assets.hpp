#pragma once
// The built web UI as the executable carries it: every file of the UI build keyed by its absolute URL
// path ("/index.html", "/assets/index-1a2b3c4d.js"), Brotli-compressed; the content-security hash
// source ("'sha256-<base64>'") of every script file, in the order of the script paths compared without
// regard to case; and, per HTML page, the hash sources of its inline script elements.
//
// `files` is sorted by path byte-wise. Everything here is constant data that lives as long as the
// process. The table is generated at build time by tools/web_assets/embed_web_assets.

#include <cstdint>
#include <span>
#include <string_view>

namespace zandrel::shell {

struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> inline_script_hashes;
};

struct AssetBundle {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;
};

// The UI this executable was built with (defined by the generated source of zn_web_assets).
const AssetBundle& embedded_web_assets();

}  // namespace zandrel::shell
