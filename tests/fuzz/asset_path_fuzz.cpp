// The page server's request paths, against a small bundle: the entry page, a page reached by its
// name without ".html", a folder's index, a script and a font. Whatever the path, what must hold:
//   - a request is always answered, with a file of the bundle and exactly that file's content;
//   - a path that normalises to a file of the bundle is answered with that file;
//   - HTML, and only HTML, carries the page policy;
//   - the normalised path starts with "/".

#include <string>

#include "fuzz_check.hpp"
#include "shell/asset_server.hpp"
#include "../../core/tests/unit/shell/asset_fixture.hpp"

using namespace zandrel;
using namespace zandrel::shell;

namespace {

const test::FixtureBundle& fixture() {
  static const test::FixtureBundle bundle(
      {{"/index.html", "<!doctype html><title>entry</title>"},
       {"/settings.html", "<!doctype html><title>settings</title>"},
       {"/docs/index.html", "<!doctype html><title>docs</title>"},
       {"/assets/index-1a2b3c4d.js", "console.log('entry')"},
       {"/assets/font-latin-400-normal.woff2", std::string("wOF2\0\1", 6)}},
      {"'sha256-AAAA'"}, {});
  return bundle;
}

std::string content_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kContents[] = {
      {"/index.html", "<!doctype html><title>entry</title>"},
      {"/settings.html", "<!doctype html><title>settings</title>"},
      {"/docs/index.html", "<!doctype html><title>docs</title>"},
      {"/assets/index-1a2b3c4d.js", "console.log('entry')"},
      {"/assets/font-latin-400-normal.woff2", std::string_view("wOF2\0\1", 6)},
  };
  for (const auto& [p, c] : kContents)
    if (p == path) return std::string(c);
  return "<not in the bundle>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request = fuzz::as_text(data, size);
  AssetServer server(fixture().bundle());

  const std::string normal = normalize_request_path(request);
  FUZZ_CHECK(!normal.empty() && normal.front() == '/');

  auto response = server.serve(request);
  FUZZ_CHECK(response.has_value());
  FUZZ_CHECK(server.find(response->path) != nullptr);
  FUZZ_CHECK(response->body == content_of(response->path));
  FUZZ_CHECK(response->content_security_policy.has_value() == response->path.ends_with(".html"));
  if (server.find(normal) != nullptr) FUZZ_CHECK(response->path == normal);
  return 0;
}
