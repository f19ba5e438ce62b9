// The hand-off token file shared with the sibling application. Its content is outside input: when it
// is valid UTF-8 and holds at least 16 bytes besides surrounding white space, the hand-off succeeds and
// its message carries exactly that trimmed token (and the dictated text) as JSON; otherwise the
// hand-off is refused and the file is left as it was, never rewritten.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "dictation/handoff.hpp"
#include "fuzz_check.hpp"

using namespace zandrel;
namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path dir;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "zn-fuzz-handoff-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    dir = tmpl;
    ::unsetenv("ZANDREL_INJECT_TOKEN");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  static FakeClock clock;
  const std::string content(fuzz::as_text(data, size));
  const dictation::HandoffLocations where{folder.dir / "inject.json", folder.dir / "token"};
  std::error_code ec;
  fs::remove(where.handoff_file, ec);
  {
    std::ofstream out(where.token_file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(out.good());
  }
  FUZZ_CHECK(::chmod(where.token_file.c_str(), 0600) == 0);

  const std::string text = "dictated \"text\"\n";
  auto written = dictation::write_handoff_file(text, where, clock);
  const auto usable = utf8::is_valid(content) ? dictation::usable_token(content) : std::nullopt;
  FUZZ_CHECK(written.has_value() == usable.has_value());
  FUZZ_CHECK(slurp(where.token_file) == content);
  if (!written) return 0;
  auto message = json::parse(slurp(*written));
  FUZZ_CHECK(message.has_value());
  FUZZ_CHECK((*message)["nonce"] == *usable);
  FUZZ_CHECK((*message)["text"] == text);
  return 0;
}
