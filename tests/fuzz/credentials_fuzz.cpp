// The credentials file and the session record inside it. The first byte picks what the rest is:
//   even: the bytes of auth_credentials.enc. The envelope reader either fails or gives an envelope that
//         writes and reads back the same; the whole load (UTF-8, envelope, base64, decryption, record)
//         never crashes, whatever it decides.
//   odd:  the decrypted session record. The reader either fails or gives a record that writes and reads
//         back the same; sealed with the store's key into a file, the load gives exactly that record,
//         and a record the reader refuses never loads as a session.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "auth/storage.hpp"
#include "base/base64.hpp"
#include "fuzz_check.hpp"

using namespace zandrel;
using namespace zandrel::auth::storage;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path dir;
  std::unique_ptr<CredentialFileStore> store;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "zn-fuzz-credentials-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    dir = tmpl;
    auto s = CredentialFileStore::create([d = dir]() -> Result<fs::path> { return d / "app"; });
    FUZZ_CHECK(s.has_value());
    store = std::move(*s);
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    FUZZ_CHECK(store->set_key(key).has_value());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  [[nodiscard]] fs::path file() const { return dir / "app" / std::string(kCredentialsFileName); }

  void write(std::string_view bytes) const {
    // Whatever the last load moved aside goes, so every run starts alike.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "app", ec)) fs::remove(e.path(), ec);
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void envelope_case(std::string_view text) {
  if (auto env = EncryptedStorage::from_json(text)) {
    auto again = EncryptedStorage::from_json(env->to_json());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->iv == env->iv && again->data == env->data && again->tag == env->tag);
  }
  auto& f = fixture();
  f.write(text);
  (void)f.store->load();
}

void record_case(std::string_view text) {
  auto record = StoredCredentials::from_json(text);
  if (record) {
    auto again = StoredCredentials::from_json(record->to_json());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *record);
  }
  auto& f = fixture();
  auto sealed = f.store->encrypt(base64::as_bytes(text));
  FUZZ_CHECK(sealed.has_value());
  f.write(EncryptedStorage{base64::encode_url(sealed->nonce), base64::encode_url(sealed->ciphertext),
                           base64::encode_url(sealed->tag)}
              .to_json());
  auto loaded = f.store->load();
  if (record) {
    FUZZ_CHECK(loaded.has_value() && loaded->has_value());
    FUZZ_CHECK(**loaded == *record);
  } else {
    FUZZ_CHECK(!loaded.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    envelope_case(rest);
  } else {
    record_case(rest);
  }
  return 0;
}
