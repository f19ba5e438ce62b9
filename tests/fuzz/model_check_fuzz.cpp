// The check of a downloaded model file before the engine may open it: the file's size floor and the
// SHA-256 digest the host announced, kept beside it in "{file}.sha256". The first byte splits the rest
// into the digest file's text and the model file's bytes. The check passes exactly when the model is
// big enough and the first word of the digest file is either not a digest at all (size only) or the
// model's own digest.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_check.hpp"
#include "transcription/catalogue.hpp"
#include "transcription/models.hpp"
#include "transcription/sha256.hpp"

using namespace zandrel;
using namespace zandrel::transcription;
namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path dir;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "zn-fuzz-model-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    dir = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

bool is_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::size_t cut = std::min<std::size_t>(data[0], rest.size());
  const std::string_view sidecar = rest.substr(0, cut);
  const std::string_view model = rest.substr(cut);

  const fs::path file = folder.dir / "ggml-tiny.bin";
  write(file, model);
  write(digest_sidecar_path(file), sidecar);
  clear_verified_cache_for_tests();

  constexpr std::uint64_t kExpected = 16;  // the floor of a tiny announced size
  const Status checked = verify_model_file(file, kExpected, "", "ggml-tiny.bin");

  std::istringstream words{std::string(sidecar)};
  std::string first;
  const bool announced = static_cast<bool>(words >> first) && is_digest(first);
  Sha256 hash;
  hash.update(model);
  const std::string actual = hash.hex_digest();
  if (model.size() < size_floor(kExpected)) {
    FUZZ_CHECK(!checked && checked.error().text().starts_with("Model file "));
  } else if (announced) {
    FUZZ_CHECK(checked.has_value() == (first == actual));
  } else {
    FUZZ_CHECK(checked.has_value());
  }
  return 0;
}
