// Minisign public keys and signatures, as the updater's key setting and the update manifest carry them.
// The first byte picks the case:
//   0 mod 3: the rest is a public-key file; read as text and as base64 it either fails or gives a key
//            whose id prints as 16 upper-case hex digits, the same both ways.
//   1 mod 3: the rest is a signature file; read as text and as base64 it either fails or gives the same
//            signature both ways, whose trusted comment is one line. Checked against a key of our own
//            over any data, it verifies in pieces exactly when it verifies whole.
//   2 mod 3: the rest is data and a trusted comment (cut at the first NUL), signed with that key as
//            minisign does (prehashed or legacy by the second byte). The signature, carried as the
//            manifest carries it, verifies whole and in pieces; one flipped bit in the data, the
//            comment, the signature or the global signature, or another key id, and it is refused.

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "fuzz_check.hpp"
#include "shell/updater/minisign.hpp"

using namespace zandrel;
using namespace zandrel::shell::updater;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string_view text_of(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A fixed Ed25519 key pair and its minisign key id.
struct Signer {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  minisign::PublicKey public_key;

  Signer() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x5a ^ (i * 13));
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    FUZZ_CHECK(key != nullptr);
    std::size_t len = public_key.key.size();
    FUZZ_CHECK(EVP_PKEY_get_raw_public_key(key.get(), public_key.key.data(), &len) == 1 && len == 32);
    public_key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  }

  std::array<std::uint8_t, 64> sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> out{};
    std::size_t len = out.size();
    FUZZ_CHECK(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
    FUZZ_CHECK(EVP_DigestSign(ctx.get(), out.data(), &len, bytes_of(message).data(), message.size()) == 1);
    return out;
  }

  // The signature file minisign would write for `data`.
  std::string signature_file(std::string_view data, std::string_view comment, bool prehashed) const {
    std::string signed_part(data);
    if (prehashed) {
      std::array<std::uint8_t, 64> digest{};
      unsigned int n = 0;
      FUZZ_CHECK(EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_blake2b512(), nullptr) == 1 && n == 64);
      signed_part.assign(text_of(digest));
    }
    const auto signature = sign(signed_part);
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), public_key.key_id.begin(), public_key.key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    const auto global = sign(std::string(text_of(signature)) + std::string(comment));
    return "untrusted comment: signature from fuzz key\n" + base64::encode(line) + "\ntrusted comment: " +
           std::string(comment) + "\n" + base64::encode(global) + "\n";
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// Verification fed in two pieces, split at `at`.
bool verifies_in_pieces(const minisign::PublicKey& key, const minisign::Signature& sig, std::string_view data,
                        std::size_t at) {
  auto v = minisign::Verifier::create(key, sig);
  if (!v) return false;
  at = data.empty() ? 0 : at % (data.size() + 1);
  v->update(data.substr(0, at));
  v->update(data.substr(at));
  return v->finish().has_value();
}

void key_case(std::string_view text) {
  const auto as_text = minisign::parse_public_key(text);
  const auto as_base64 = minisign::public_key_from_base64(base64::encode(bytes_of(text)));
  FUZZ_CHECK(as_text.has_value() == as_base64.has_value());
  if (!as_text) return;
  FUZZ_CHECK(as_text->key == as_base64->key && as_text->key_id == as_base64->key_id);
  const std::string id = minisign::key_id_text(as_text->key_id);
  FUZZ_CHECK(id.size() == 16);
  for (char c : id) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
}

void signature_case(std::string_view text) {
  const auto sig = minisign::parse_signature(text);
  const auto from_base64 = minisign::signature_from_base64(base64::encode(bytes_of(text)));
  FUZZ_CHECK(sig.has_value() == from_base64.has_value());
  if (!sig) return;
  FUZZ_CHECK(same(*sig, *from_base64));
  FUZZ_CHECK(sig->trusted_comment.find('\n') == std::string::npos);
  minisign::PublicKey key = signer().public_key;
  key.key_id = sig->key_id;  // so the check reaches the signature itself
  const std::string_view data = text.substr(text.size() / 2);
  const bool whole = minisign::verify(key, *sig, data).has_value();
  FUZZ_CHECK(whole == verifies_in_pieces(key, *sig, data, text.size()));
}

void signed_case(std::uint8_t mode, std::string_view rest) {
  const auto nul = rest.find('\0');
  const std::string_view data = rest.substr(0, nul);
  std::string comment(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));
  // A comment is one line: minisign cannot write a line break into it.
  for (char& c : comment)
    if (c == '\n' || c == '\r') c = ' ';
  const bool prehashed = (mode & 1) != 0;
  const std::string file = signer().signature_file(data, comment, prehashed);
  const auto sig = minisign::signature_from_base64(base64::encode(bytes_of(file)));
  FUZZ_CHECK(sig.has_value());
  FUZZ_CHECK(sig->trusted_comment == comment);
  FUZZ_CHECK(sig->algorithm == (prehashed ? minisign::Algorithm::Prehashed : minisign::Algorithm::Legacy));
  const auto& key = signer().public_key;
  FUZZ_CHECK(minisign::verify(key, *sig, data).has_value());
  FUZZ_CHECK(verifies_in_pieces(key, *sig, data, mode));

  const std::size_t bit = mode;
  if (!data.empty()) {
    std::string changed(data);
    changed[(bit / 8) % changed.size()] ^= static_cast<char>(1 << (bit % 8));
    FUZZ_CHECK(!minisign::verify(key, *sig, changed).has_value());
  }
  if (!comment.empty()) {
    auto changed = *sig;
    changed.trusted_comment[(bit / 8) % comment.size()] ^= static_cast<char>(1 << (bit % 8));
    if (changed.trusted_comment != comment) FUZZ_CHECK(!minisign::verify(key, changed, data).has_value());
  }
  {
    auto changed = *sig;
    changed.signature[(bit / 8) % 64] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    FUZZ_CHECK(!minisign::verify(key, changed, data).has_value());
  }
  {
    auto changed = *sig;
    changed.global_signature[(bit / 8) % 64] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    FUZZ_CHECK(!minisign::verify(key, changed, data).has_value());
  }
  {
    auto other = key;
    other.key_id[bit % 8] ^= 1;
    FUZZ_CHECK(!minisign::Verifier::create(other, *sig).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      key_case(rest);
      break;
    case 1:
      signature_case(rest);
      break;
    default:
      signed_case(size > 1 ? data[1] : 0, size > 1 ? rest.substr(1) : rest);
      break;
  }
  return 0;
}
