#pragma once
// Ed25519 signatures in minisign's file formats, checked with OpenSSL.
//
// Public-key file: an optional line "untrusted comment: …", then one line holding the base64 of 42
// bytes: the algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 public key. The updater's
// key setting is the base64 of that whole file (152 characters for a file with its comment line).
//
// Signature file: four lines. "untrusted comment: …"; the base64 of 74 bytes: the algorithm, the key
// id and the 64-byte signature; "trusted comment: …"; the base64 of the 64-byte global signature.
// The algorithm "ED" signs the BLAKE2b-512 hash of the data, "Ed" (minisign's legacy form) the data
// itself. The global signature covers the signature bytes followed by the trusted comment's text, so
// the trusted comment cannot be changed without breaking it. The update manifest carries the base64
// of the whole signature file.
//
// A signature is accepted only when its key id is the key's, the signature matches the data, and the
// global signature matches the signature and its trusted comment. Error texts never quote the inputs.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::shell::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (or its key line alone).
Result<PublicKey> parse_public_key(std::string_view file_text);
// The base64 of a public-key file, as the updater's key setting holds it.
Result<PublicKey> public_key_from_base64(std::string_view text);

// The text of a signature file.
Result<Signature> parse_signature(std::string_view file_text);
// The base64 of a signature file, as the update manifest carries it.
Result<Signature> signature_from_base64(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits, the id read as a little-endian number.
std::string key_id_text(const KeyId& id);

// Checks data that arrives in pieces. Prehashed signatures hash as the data comes; legacy ones keep
// the data until `finish`, which needs all of it at once.
class Verifier {
 public:
  // Fails when the signature was made with another key.
  static Result<Verifier> create(const PublicKey& key, Signature signature);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  void update(std::string_view chunk);
  // Verifies the signature over everything passed to `update`, then the global signature.
  [[nodiscard]] Status finish();

  struct State;

 private:
  explicit Verifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `Verifier` over one piece of data.
[[nodiscard]] Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace zandrel::shell::updater::minisign
