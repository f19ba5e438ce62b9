// Release versions as the update manifest and the package carry them, and their order. The input is up
// to three version texts, one a line. For each text the reader either fails or gives a version whose
// text (without a leading "v") is exactly the input and reads back the same; the order is a total order
// that ignores build metadata: every version equals itself, swapping two reverses their order, three in
// a row keep it, `is_newer` agrees with it, and a pre-release comes before its release.

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/updater/version.hpp"

using namespace zandrel;
using namespace zandrel::shell::updater;

namespace {

bool same(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release &&
         a.build == b.build;
}

std::strong_ordering reversed(std::strong_ordering o) {
  if (o == std::strong_ordering::less) return std::strong_ordering::greater;
  if (o == std::strong_ordering::greater) return std::strong_ordering::less;
  return o;
}

void check_one(std::string_view text, const Version& v) {
  std::string_view bare = text;
  if (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
  FUZZ_CHECK(v.text() == bare);
  auto again = parse_version(v.text());
  FUZZ_CHECK(again.has_value() && same(*again, v));
  FUZZ_CHECK(compare(v, v) == std::strong_ordering::equal);
  FUZZ_CHECK(!is_newer(v, v));

  Version other_build = v;
  other_build.build = v.build.empty() ? "build.1" : std::string();
  FUZZ_CHECK(compare(v, other_build) == std::strong_ordering::equal);

  if (!v.pre_release.empty()) {
    Version release = v;
    release.pre_release.clear();
    FUZZ_CHECK(compare(v, release) == std::strong_ordering::less);
    FUZZ_CHECK(is_newer(release, v));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  std::vector<Version> versions;
  for (int i = 0; i < 3 && !input.empty(); ++i) {
    const auto nl = input.find('\n');
    const std::string_view text = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    auto v = parse_version(text);
    if (!v) continue;
    check_one(text, *v);
    versions.push_back(std::move(*v));
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const auto ab = compare(a, b);
      FUZZ_CHECK(compare(b, a) == reversed(ab));
      FUZZ_CHECK(is_newer(a, b) == (ab == std::strong_ordering::greater));
      for (const auto& c : versions) {
        if (ab != std::strong_ordering::greater && compare(b, c) != std::strong_ordering::greater)
          FUZZ_CHECK(compare(a, c) != std::strong_ordering::greater);
      }
    }
  }
  return 0;
}
