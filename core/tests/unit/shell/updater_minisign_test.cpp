// Signatures made by Debian's `minisign` (fixtures/updater, written by
// tools/update_signatures/make_fixtures.sh) against our reading and checking of them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "updater_fixtures.hpp"

namespace zandrel::shell::updater::minisign {
namespace {

using fixtures::fixture;

// Splits at '\n' and drops it, with no empty entry for a final line end. In a signature file,
// index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
// signature; the tests below edit by these indexes.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line with '\n', the last one too, so an unedited file that ends in a line end comes
// back unchanged from lines_of.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class MinisignFixtures : public ::testing::Test {
 protected:
  // key verifies both signature files, which cover the same payload in the two algorithms; other
  // is a well-formed key that signed neither.
  PublicKey key = *parse_public_key(fixture("update.pub"));
  PublicKey other = *parse_public_key(fixture("other.pub"));
  std::string payload = fixture("payload.bin");
  std::string prehashed = fixture("payload.bin.minisig");
  std::string legacy = fixture("payload.bin.legacy.minisig");
};

TEST_F(MinisignFixtures, ReadsKeysAndSignaturesAsMinisignWritesThem) {
  // The comment line names the key id the way key_id_text prints it.
  EXPECT_NE(fixture("update.pub").find("minisign public key " + key_id_text(key.key_id)), std::string::npos);
  auto pre = parse_signature(prehashed);
  auto leg = parse_signature(legacy);
  ASSERT_TRUE(pre.has_value()) << pre.error().text();
  ASSERT_TRUE(leg.has_value()) << leg.error().text();
  EXPECT_EQ(pre->algorithm, Algorithm::Prehashed);
  EXPECT_EQ(leg->algorithm, Algorithm::Legacy);
  EXPECT_EQ(pre->key_id, key.key_id);
  EXPECT_EQ(pre->trusted_comment, "timestamp:1797000000\tfile:payload.bin\tprehashed");

  // The forms the settings and the manifest carry: base64 of the whole file.
  const std::string pub_b64 = base64::encode(base64::as_bytes(fixture("update.pub")));
  // 152 base64 characters are 38 groups of four, so the file holds 112 to 114 bytes, depending on
  // the padding.
  EXPECT_EQ(pub_b64.size(), 152u);
  auto from_setting = public_key_from_base64(pub_b64);
  ASSERT_TRUE(from_setting.has_value());
  EXPECT_EQ(from_setting->key, key.key);
  auto from_manifest = signature_from_base64(base64::encode(base64::as_bytes(prehashed)));
  ASSERT_TRUE(from_manifest.has_value());
  EXPECT_EQ(from_manifest->signature, pre->signature);

  // The key line alone, and Windows line ends, read the same.
  const auto pub_lines = lines_of(fixture("update.pub"));
  EXPECT_EQ(parse_public_key(pub_lines[1])->key, key.key);
  EXPECT_EQ(parse_public_key(pub_lines[0] + "\r\n" + pub_lines[1] + "\r\n")->key, key.key);

  // The built-in key setting is a key of this form.
  EXPECT_EQ(kDefaultPublicKey.size(), 152u);
  EXPECT_TRUE(public_key_from_base64(kDefaultPublicKey).has_value());
}

TEST_F(MinisignFixtures, AcceptsOnlyTheSignedDataWithItsKeyAndTrustedComment) {
  std::string tampered_payload = payload;
  // One flipped bit is enough to break the signature; the payload must be longer than 100 bytes
  // for this index.
  tampered_payload[100] ^= 0x01;

  auto retitled = lines_of(prehashed);
  // The signature over the data still holds here. The global signature, which covers the signature
  // and the trusted comment together, is what fails.
  retitled[2] = "trusted comment: timestamp:1797000000\tfile:payload.bin\tprehashed-by-someone-else";

  auto foreign_global = lines_of(prehashed);
  // Taken from the same signer's other file, so it is a real signature by the right key, but over
  // a different signature and comment.
  foreign_global[3] = lines_of(legacy)[3];

  // The prehashed signature presented as a legacy one: same bytes, other algorithm.
  auto relabelled = lines_of(prehashed);
  {
    auto raw = *base64::decode(relabelled[1]);
    // The first two bytes name the algorithm: "ED" is prehashed and "Ed" legacy. After the change
    // the check runs over the payload itself instead of its hash, so it cannot match.
    raw[1] = 'd';
    relabelled[1] = base64::encode(raw);
  }

  // Another key that claims the signer's key id.
  PublicKey impostor = other;
  // With the ids equal, the key id comparison passes and the signature check has to refuse, hence
  // a different error from the "wrong key" row.
  impostor.key_id = key.key_id;

  struct Case {
    const char* name;
    PublicKey key;
    std::string signature;
    std::string data;
    const char* error;  // null: verifies
  };
  const Case cases[] = {
      {"prehashed", key, prehashed, payload, nullptr},
      {"legacy", key, legacy, payload, nullptr},
      {"tampered data, prehashed", key, prehashed, tampered_payload, "does not match its content"},
      {"tampered data, legacy", key, legacy, tampered_payload, "does not match its content"},
      {"truncated data", key, prehashed, payload.substr(0, payload.size() - 1), "does not match its content"},
      {"wrong key", other, prehashed, payload, "signed with another key"},
      {"another key with the signer's key id", impostor, prehashed, payload, "does not match its content"},
      {"altered trusted comment", key, join(retitled), payload, "trusted comment"},
      {"global signature of another signature", key, join(foreign_global), payload, "trusted comment"},
      {"algorithm relabelled", key, join(relabelled), payload, "does not match its content"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(c.signature);
    // Every altered file is still well formed, so it must parse; the refusal has to come from
    // verify.
    ASSERT_TRUE(sig.has_value()) << c.name << ": " << sig.error().text();
    auto verified = verify(c.key, *sig, c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(verified.has_value()) << c.name << ": " << verified.error().text();
    } else {
      ASSERT_FALSE(verified.has_value()) << c.name;
      // Matching part of the message shows which check refused, so a case cannot pass by failing
      // for another reason.
      EXPECT_NE(verified.error().text().find(c.error), std::string::npos) << c.name << ": " << verified.error().text();
    }
  }
}

TEST_F(MinisignFixtures, VerifiesDataFedInPieces) {
  for (const auto* file : {&prehashed, &legacy}) {
    auto verifier = Verifier::create(key, *parse_signature(*file));
    ASSERT_TRUE(verifier.has_value());
    // Steps of 7 do not line up with a hash's block size, so the verifier has to carry partial
    // blocks over. substr shortens the last piece if fewer than 7 bytes remain.
    for (std::size_t at = 0; at < payload.size(); at += 7) verifier->update(std::string_view(payload).substr(at, 7));
    EXPECT_TRUE(verifier->finish().has_value());
  }
}

TEST_F(MinisignFixtures, RefusesMalformedFiles) {
  const auto sig = lines_of(prehashed);
  const auto raw_sig = *base64::decode(sig[1]);
  // Starts from the good file each time, so a case has one bad line and nothing else to blame.
  auto with_line = [&](std::size_t index, std::string line) {
    auto lines = sig;
    lines[index] = std::move(line);
    return join(lines);
  };
  auto other_algorithm = raw_sig;
  other_algorithm[0] = 'X';
  // The decoded signature line is 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // signature. Cutting one character breaks the base64 itself, while first(73) encodes cleanly but
  // is a byte short. Cutting 4 characters from the global signature also leaves valid base64, with
  // 61 bytes instead of 64.
  const std::string bad_signatures[] = {
      "",
      join({sig[0], sig[1], sig[2]}),
      join({sig[0], sig[1], sig[2], sig[3], sig[3]}),
      with_line(0, "comment: signature"),
      with_line(2, "comment: timestamp"),
      with_line(1, sig[1].substr(1)),
      with_line(1, sig[1] + " "),
      with_line(1, base64::encode(std::span(raw_sig).first(73))),
      with_line(1, base64::encode(other_algorithm)),
      with_line(3, sig[3].substr(4)),
  };
  for (const auto& text : bad_signatures) {
    auto parsed = parse_signature(text);
    EXPECT_FALSE(parsed.has_value()) << text;
    if (!parsed) {
      EXPECT_TRUE(parsed.error().is(ErrorKind::Parse));
    }
  }
  EXPECT_FALSE(signature_from_base64("not base64!").has_value());

  const auto pub = lines_of(fixture("update.pub"));
  auto signature_algorithm = *base64::decode(pub[1]);
  // A key carries "Ed" whichever way it signs, so "ED", valid in a signature, must be refused in a
  // key.
  signature_algorithm[1] = 'D';
  // A lone key line is an accepted form, so the last text fails for its algorithm bytes and not
  // for the missing comment.
  for (const std::string& text : {std::string(), pub[0], join({pub[0], pub[1], pub[1]}), pub[1].substr(4),
                                  base64::encode(signature_algorithm)})
    EXPECT_FALSE(parse_public_key(text).has_value()) << text;
  // It has the length of a real setting, so the characters, which are outside the base64 alphabet,
  // must cause the refusal.
  EXPECT_FALSE(public_key_from_base64(std::string(152, '*')).has_value());
}

}  // namespace
}  // namespace zandrel::shell::updater::minisign
