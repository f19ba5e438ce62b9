/*
 * Builds an in-memory asset bundle from plain text entries for the asset server tests. The
 * constructor sorts the entries, compresses each one and then builds the tables that the bundle
 * refers to, so the fixture owns the bytes and must outlive any use of its bundle.
 */
#pragma once
// A small asset bundle built in the test: real Brotli content, paths sorted as the generator sorts them.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace zandrel::shell::test {

inline std::vector<std::uint8_t> brotli(const std::string& text) {
  // Room for the worst case; size goes in as the capacity and comes back as the bytes written, to
  // which the buffer is then cut.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

class FixtureBundle {
 public:
  struct Entry {
    std::string path;
    std::string content;
  };
  FixtureBundle(std::vector<Entry> entries, std::vector<std::string_view> script_hashes,
                std::vector<std::string_view> index_inline_hashes)
      : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)), inline_(std::move(index_inline_hashes)) {
    // Sorting comes before compression because entries_[i] and compressed_[i] are paired by index.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    for (const auto& e : entries_) compressed_.push_back(brotli(e.content));
    for (std::size_t i = 0; i < entries_.size(); ++i) files_.push_back({entries_[i].path, compressed_[i]});
    pages_.push_back({"/index.html", inline_});
    // Set last: the bundle views files_, and growing that vector afterwards could move its
    // elements.
    bundle_ = {files_, script_hashes_, pages_};
  }
  // A copy's bundle would still view the first object's tables.
  FixtureBundle(const FixtureBundle&) = delete;
  const AssetBundle& bundle() const { return bundle_; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::vector<EmbeddedFile> files_;
  std::vector<std::string_view> script_hashes_;
  std::vector<std::string_view> inline_;
  std::vector<PageHashes> pages_;
  AssetBundle bundle_;
};

}  // namespace zandrel::shell::test
