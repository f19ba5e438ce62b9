/*
 * Tests the server that answers page requests from an embedded, Brotli-compressed bundle. A
 * request path is normalized, looked up in the table with a few variants, and replaced by the
 * entry page when nothing matches; the content is then decompressed and given a type, plus a
 * content security policy if it is HTML. Most tests share one fixture bundle, while the failure
 * cases build small bundles of their own.
 */
#include "shell/asset_server.hpp"

#include <gtest/gtest.h>

#include "asset_fixture.hpp"

namespace zandrel::shell {
namespace {

using test::FixtureBundle;

// The static bundle is built on the first call and lives until the program ends, so servers may
// keep referring to it. The font's content needs the explicit length 6, as its zero byte would
// otherwise end the string.
FixtureBundle& fixture() {
  static FixtureBundle bundle(
      {
          {"/index.html", "<!doctype html><title>entry</title>"},
          {"/assets/index-abcdefgh.js", "export const a = 1;"},
          {"/assets/index-abcdefgh.css", "body{}"},
          {"/assets/font-latin-400-normal-abcdefgh.woff2", std::string("wOF2\0\1", 6)},
          {"/zandrel-icon.svg", "<svg/>"},
          {"/settings.html", "<p>settings page</p>"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/with space.txt", "spaced"},
      },
      {"'sha256-AAAA'", "'sha256-BBBB'"}, {"'sha256-INLINE'"});
  return bundle;
}

TEST(AssetServer, ResolvesRequestPaths) {
  struct Case {
    const char* request;
    const char* served;
  };
  // For example, /docs has no entry of its own and no /docs.html, so it reaches /docs/index.html,
  // while /dashboard matches no variant and gets the entry page.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},  // one trailing slash is dropped
      {"/assets/index-abcdefgh.js", "/assets/index-abcdefgh.js"},
      {"/assets/index-abcdefgh.js/", "/assets/index-abcdefgh.js"},
      {"/settings", "/settings.html"},     // ".html" appended
      {"/docs", "/docs/index.html"},       // "/index.html" appended
      {"/docs/", "/docs/index.html"},
      {"/with%20space.txt", "/with space.txt"},  // percent-decoded
      {"/%7A%61ndrel-icon.svg", "/zandrel-icon.svg"},
      {"/dashboard", "/index.html"},       // unknown: the entry page stands in
      {"/assets/missing.js", "/index.html"},
      {"/../../etc/passwd", "/index.html"},  // a table lookup, never a file path
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/bad%zzescape", "/index.html"},     // an invalid escape stays as written
      {"/trailing%", "/index.html"},
      {"//", "/index.html"},
  };
  AssetServer server(fixture().bundle());
  for (const auto& c : cases) {
    auto r = server.serve(c.request);
    ASSERT_TRUE(r.has_value()) << c.request;
    // Success alone proves little, since unknown paths succeed too; the path of the served entry
    // shows which one was chosen.
    EXPECT_EQ(r->path, c.served) << c.request;
  }
}

// These paths need not exist in any bundle. "a/b/" gains a leading slash and loses the trailing
// one, %2F becomes a real slash, and the cut-off escape %2 stays as written.
TEST(AssetServer, NormalizesWithoutFallback) {
  EXPECT_EQ(normalize_request_path(""), "/index.html");
  EXPECT_EQ(normalize_request_path("/"), "/index.html");
  EXPECT_EQ(normalize_request_path("a/b/"), "/a/b");
  EXPECT_EQ(normalize_request_path("/a%2Fb"), "/a/b");
  EXPECT_EQ(normalize_request_path("/a%2"), "/a%2");
}

TEST(AssetServer, ServesDecompressedContentWithTypeAndPolicyOnHtmlOnly) {
  AssetServer server(fixture().bundle());
  struct Case {
    const char* request;
    const char* type;
    std::string body;
    bool has_policy;
  };
  const Case cases[] = {
      {"/", "text/html", "<!doctype html><title>entry</title>", true},
      {"/settings", "text/html", "<p>settings page</p>", true},
      {"/assets/index-abcdefgh.js", "text/javascript", "export const a = 1;", false},
      {"/assets/index-abcdefgh.css", "text/css", "body{}", false},
      {"/assets/font-latin-400-normal-abcdefgh.woff2", "font/woff2", std::string("wOF2\0\1", 6), false},
      {"/zandrel-icon.svg", "image/svg+xml", "<svg/>", false},
  };
  for (const auto& c : cases) {
    auto r = server.serve(c.request);
    ASSERT_TRUE(r.has_value()) << c.request;
    EXPECT_EQ(r->content_type, c.type) << c.request;
    EXPECT_EQ(r->body, c.body) << c.request;
    EXPECT_EQ(r->content_security_policy.has_value(), c.has_policy) << c.request;
  }
  auto entry = server.serve("/index.html");
  ASSERT_TRUE(entry.has_value());
  // The bundle's hashes come first and the page's inline hash after them. The closing semicolon is
  // part of the search, so an extra source at the end would fail it; below, it shows that the
  // inline hash is absent.
  EXPECT_NE(entry->content_security_policy->find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-INLINE';"),
            std::string::npos)
      << *entry->content_security_policy;
  // A page without its own inline-hash entry gets the bundle's script hashes only.
  auto other = server.serve("/settings.html");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->content_security_policy->find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"),
            std::string::npos);
}

TEST(AssetServer, FailsWithoutEntryPageOrOnCorruptContent) {
  // An exact match needs no entry page, so /a.js is served, but /b has nothing to fall back on and
  // fails.
  FixtureBundle no_entry({{"/a.js", "x"}}, {}, {});
  AssetServer server(no_entry.bundle());
  EXPECT_TRUE(server.serve("/a.js").has_value());
  EXPECT_FALSE(server.serve("/b").has_value());

  const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedFile files[] = {{"/index.html", garbage}};
  const AssetBundle corrupt{files, {}, {}};
  EXPECT_FALSE(AssetServer(corrupt).serve("/").has_value());
  // Truncated content is refused too, never served short.
  const auto whole = test::brotli(std::string(5000, 'z') + "end");
  // Only the last two compressed bytes are missing, so a decoder could already have produced much
  // of the text; success must depend on the stream reaching its end. The span borrows from whole,
  // which has to stay alive.
  const EmbeddedFile truncated[] = {{"/index.html", std::span(whole).first(whole.size() - 2)}};
  EXPECT_FALSE(AssetServer(AssetBundle{truncated, {}, {}}).serve("/").has_value());
}

}  // namespace
}  // namespace zandrel::shell
