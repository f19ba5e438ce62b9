/*
 * Parses minisign key and signature texts and checks data against them with OpenSSL. The base64
 * entry points decode the whole file and pass its text to the line parsers, which cut the decoded
 * bytes at fixed offsets. A `Verifier` is then created from key and signature, fed through
 * `update` and concluded by `finish`; `verify` runs these three steps for data already in memory.
 * Whether a hash context exists in the shared state decides if `update` hashes or collects the
 * data.
 */
#include "shell/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/base64.hpp"

namespace zandrel::shell::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The file's lines without their line ends; empty lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. For example "a\r\n\n" splits into "a"
  // and an empty line, and the empty one is then dropped, leaving one line. Empty lines in the
  // middle stay and count towards the parsers' line checks.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Accepts only base64 that decodes to exactly N bytes, which is what keeps the callers'
// fixed-offset copies inside the array.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view line, std::string_view what) {
  auto bytes = base64::decode(line);
  if (!bytes || bytes->size() != N) return fail("malformed " + std::string(what), ErrorKind::Parse);
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Result<std::string> decode_file(std::string_view text, std::string_view what) {
  auto bytes = base64::decode(text);
  if (!bytes) return fail(std::string(what) + " is not valid base64", ErrorKind::Parse);
  return std::string(bytes->begin(), bytes->end());
}

// A single check of one complete buffer: OpenSSL offers Ed25519 only as a one-shot operation, and
// the digest argument stays null because the algorithm does its own hashing. A key or context that
// cannot be made also gives false, so the caller sees it as a mismatch.
bool ed25519_verify(const PublicKey& key, const std::array<std::uint8_t, 64>& signature, const std::uint8_t* data,
                    std::size_t size) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, size) == 1;
}

}  // namespace

struct Verifier::State {
  PublicKey key;
  Signature signature;
  // Non-null only for prehashed signatures; `update` and `finish` test this pointer, not the
  // algorithm field.
  MdCtx hash;         // prehashed: BLAKE2b-512 of the data so far
  std::string data;   // legacy: the data so far
  // Set when hashing a chunk fails. `update` returns nothing, so the error is kept here until
  // `finish` reports it.
  bool failed = false;
};

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // The comment line is optional, so it is dropped before the count; a bare key line passes the
  // same check.
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("malformed public key: expected one key line", ErrorKind::Parse);
  // 42 bytes are 2 for the algorithm, 8 for the key id (offset 2) and 32 for the key (offset 10).
  ZN_TRY_ASSIGN(auto raw, decode_exact<42>(lines.front(), "public key"));
  if (raw[0] != 'E' || raw[1] != 'd') return fail("unsupported public key algorithm", ErrorKind::Parse);
  PublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> public_key_from_base64(std::string_view text) {
  ZN_TRY_ASSIGN(auto file, decode_file(text, "the public key"));
  return parse_public_key(file);
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4) return fail("malformed signature: expected four lines", ErrorKind::Parse);
  if (!lines[0].starts_with(kUntrustedPrefix))
    return fail("malformed signature: the first line is not an untrusted comment", ErrorKind::Parse);
  if (!lines[2].starts_with(kTrustedPrefix))
    return fail("malformed signature: the third line is not a trusted comment", ErrorKind::Parse);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
  // starts at offset 10.
  ZN_TRY_ASSIGN(auto raw, decode_exact<74>(lines[1], "signature"));
  Signature sig;
  if (raw[0] == 'E' && raw[1] == 'd')
    sig.algorithm = Algorithm::Legacy;
  else if (raw[0] == 'E' && raw[1] == 'D')
    sig.algorithm = Algorithm::Prehashed;
  else
    return fail("unsupported signature algorithm", ErrorKind::Parse);
  std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
  // The prefix was checked above, so the cut is in range. The rest must be kept byte for byte,
  // because `finish` verifies the global signature over it.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  ZN_TRY_ASSIGN(auto global, decode_exact<64>(lines[3], "global signature"));
  sig.global_signature = global;
  return sig;
}

Result<Signature> signature_from_base64(std::string_view text) {
  ZN_TRY_ASSIGN(auto file, decode_file(text, "the signature"));
  return parse_signature(file);
}

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first, high half of each byte before the low: an id of 01
  // followed by seven zero bytes prints as 0000000000000001.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

// These members are defined here because the header only declares `State`, and destroying a
// unique_ptr needs the complete type. A moved-from verifier has no state, so it may only be
// assigned to or destroyed.
Verifier::Verifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

Result<Verifier> Verifier::create(const PublicKey& key, Signature signature) {
  // Comparing ids first gives a wrong key its own message. The id proves nothing about the data;
  // that is left to `finish`.
  if (signature.key_id != key.key_id)
    return fail("the update is signed with another key (key id " + key_id_text(signature.key_id) + ", expected " +
                key_id_text(key.key_id) + ")");
  auto state = std::make_unique<State>();
  state->key = key;
  if (signature.algorithm == Algorithm::Prehashed) {
    state->hash.reset(EVP_MD_CTX_new());
    if (!state->hash || EVP_DigestInit_ex(state->hash.get(), EVP_blake2b512(), nullptr) != 1)
      return fail("BLAKE2b-512 is not available");
  }
  state->signature = std::move(signature);
  return Verifier(std::move(state));
}

void Verifier::update(std::string_view chunk) {
  if (state_->hash) {
    if (EVP_DigestUpdate(state_->hash.get(), chunk.data(), chunk.size()) != 1) state_->failed = true;
  } else {
    // Legacy signatures cover the data itself, so memory use grows with the size of the download.
    state_->data.append(chunk);
  }
}

Status Verifier::finish() {
  const auto& sig = state_->signature;
  bool matches = false;
  if (state_->hash) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    // Finalizing ends the hash context, so `finish` comes once, after the last `update`. The size
    // check makes sure all 64 bytes of the digest were written.
    if (state_->failed || EVP_DigestFinal_ex(state_->hash.get(), digest.data(), &size) != 1 || size != digest.size())
      return fail("the update could not be hashed");
    matches = ed25519_verify(state_->key, sig.signature, digest.data(), digest.size());
  } else {
    matches = ed25519_verify(state_->key, sig.signature, reinterpret_cast<const std::uint8_t*>(state_->data.data()),
                             state_->data.size());
  }
  if (!matches) return fail("the update's signature does not match its content");

  // The signed message is the 64 raw signature bytes, then the comment without its prefix: a
  // comment of "v1" makes 66 bytes.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (!ed25519_verify(state_->key, sig.global_signature, reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                      signed_comment.size()))
    return fail("the update signature's trusted comment does not match its global signature");
  return ok();
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  ZN_TRY_ASSIGN(auto verifier, Verifier::create(key, signature));
  verifier.update(data);
  return verifier.finish();
}

}  // namespace zandrel::shell::updater::minisign
