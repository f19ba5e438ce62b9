// Checks the web UI embedded in this build against the folder it was built from.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/asset_server.hpp"
#include "shell/embedded_assets.hpp"

namespace zandrel::shell {
namespace {

std::string hash_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string encoded(64, '\0');
  encoded.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length))));
  return "'sha256-" + encoded + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(WebAssets, ServedBytesEqualTheBuiltFolder) {
  const std::string dist = ZN_BINARY_DIR "/ui-dist";  // where the build put the UI it embedded
  const auto& bundle = embedded_web_assets();
  std::size_t on_disk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    const std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    auto served = AssetServer(bundle).serve(path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->path, path);
    EXPECT_TRUE(served->body == content.str()) << path << " differs from the built file";
  }
  EXPECT_EQ(on_disk, bundle.files.size());
  EXPECT_TRUE(std::is_sorted(bundle.files.begin(), bundle.files.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
}

TEST(WebAssets, ScriptHashesMatchTheServedScriptsInCaseInsensitivePathOrder) {
  const auto& bundle = embedded_web_assets();
  std::vector<std::pair<std::string, std::string>> scripts;  // lower-cased path, hash of served bytes
  for (const auto& f : bundle.files) {
    if (!f.path.ends_with(".js")) continue;
    auto served = AssetServer(bundle).serve(f.path);
    ASSERT_TRUE(served.has_value());
    scripts.emplace_back(lower(f.path), hash_source(served->body));
  }
  std::stable_sort(scripts.begin(), scripts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_FALSE(scripts.empty());
  ASSERT_EQ(bundle.script_hashes.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(bundle.script_hashes[i], scripts[i].second) << i;

  // The entry page has no inline script; its policy lists 'self' and exactly the script hashes.
  ASSERT_EQ(bundle.pages.size(), 1u);
  EXPECT_EQ(bundle.pages[0].path, "/index.html");
  EXPECT_TRUE(bundle.pages[0].inline_script_hashes.empty());
  auto entry = AssetServer(bundle).serve("/");
  ASSERT_TRUE(entry.has_value() && entry->content_security_policy.has_value());
  const std::string& policy = *entry->content_security_policy;
  const auto start = policy.find("script-src 'self' ");
  ASSERT_NE(start, std::string::npos);
  const std::string script_src = policy.substr(start, policy.find(';', start) - start);
  std::size_t count = 0;
  for (auto at = script_src.find("'sha256-"); at != std::string::npos; at = script_src.find("'sha256-", at + 1)) ++count;
  EXPECT_EQ(count, scripts.size());
}

// Our page policy admits fonts and scripts of our own origin only: a font inlined as a data: URL or a
// worker started from a blob: URL would be refused in the windows.
TEST(WebAssets, NothingThePagePolicyRefusesIsBuiltIn) {
  const auto& bundle = embedded_web_assets();
  std::size_t font_files = 0;
  std::size_t stylesheets = 0;
  for (const auto& f : bundle.files) {
    const std::string path = lower(f.path);
    if (path.ends_with(".woff2") || path.ends_with(".woff")) ++font_files;
    const bool style = path.ends_with(".css");
    if (!style && !path.ends_with(".js") && !path.ends_with(".html")) continue;
    auto served = AssetServer(bundle).serve(f.path);
    ASSERT_TRUE(served.has_value()) << f.path;
    const std::string text = lower(served->body);
    if (style) ++stylesheets;
    for (std::string_view refused : {"data:font/", "data:application/font", "data:application/x-font"})
      EXPECT_EQ(text.find(refused), std::string::npos) << f.path << " inlines a font";
    // A script built into a Blob is how a worker ends up with a blob: URL.
    for (std::string_view blob_script :
         {"type:`text/javascript`", "type:\"text/javascript\"", "type:'text/javascript'",
          "type: `text/javascript`", "type: \"text/javascript\"", "type: 'text/javascript'"})
      EXPECT_EQ(text.find(blob_script), std::string::npos) << f.path << " builds a script into a blob";
  }
  EXPECT_GT(stylesheets, 0u);
  EXPECT_GT(font_files, 0u) << "the fonts are not served as files";
}

}  // namespace
}  // namespace zandrel::shell
