/*
 * Follows a session record to the credentials file and back: compact JSON, AES-256-GCM, then an
 * indented JSON envelope with base64url fields. The format tests use the record and the envelope
 * by themselves. The StoreTest cases run a CredentialFileStore in a temporary folder, where a key
 * has to be set before anything can be encrypted, saved or decrypted. Much of the rest concerns
 * files that cannot be used: a load moves them aside, and a save must not overwrite one whose move
 * has failed. The last tests replace the executor, which runs the store's file work, to slip a
 * save into the middle of a load or to lose jobs.
 */
#include "auth/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "support/test_support.hpp"

namespace zandrel::auth::storage {
namespace {

using ::testing::HasSubstr;
using strings::trim_white_space;
using testing::TempDir;
namespace fs = std::filesystem;

// Reads two digits at a time, so "530f" gives the bytes 0x53 and 0x0f. A single digit left at the
// end is ignored, and writing the bound as i + 1 keeps an empty string from underflowing.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The values are chosen to strain the format: a quote and a newline that need escaping, and an
// e-mail address with a two-byte UTF-8 character. The exact-form test spells this record out, and
// the test for damaged files searches the log for "access-", so a change here has to be made there
// too.
StoredCredentials sample() {
  StoredCredentials c;
  c.access_token = "access-\"token\"\n";
  c.encrypted_refresh_token = "refresh";
  c.device_fingerprint = std::string(64, 'a');
  c.token_expiry_ms = 1700000000123;
  c.user = {"user-1", "caf\xC3\xA9@example.com", true, {"admin", "beta"}};
  return c;
}

// Two different fill values give two different keys, which is how the tests below get a wrong key.
Key test_key(std::uint8_t fill) {
  Key k{};
  k.fill(fill);
  return k;
}

// ---- record formats ----

TEST(StoredCredentialsFormat, WritesTheExactCompactForm) {
  EXPECT_EQ(sample().to_json(),
            "{\"access_token\":\"access-\\\"token\\\"\\n\",\"encrypted_refresh_token\":\"refresh\","
            "\"device_fingerprint\":\"" + std::string(64, 'a') + "\",\"token_expiry_ms\":1700000000123,"
            "\"user\":{\"id\":\"user-1\",\"email\":\"caf\xC3\xA9@example.com\",\"email_verified\":true,"
            "\"roles\":[\"admin\",\"beta\"]}}");
  // A record left at its defaults still writes each field, with empty strings and an empty list,
  // because the reader refuses a record with a field missing. The expiry may be negative.
  StoredCredentials bare;
  bare.token_expiry_ms = -1;
  EXPECT_EQ(bare.to_json(),
            R"({"access_token":"","encrypted_refresh_token":"","device_fingerprint":"","token_expiry_ms":-1,)"
            R"("user":{"id":"","email":"","email_verified":false,"roles":[]}})");
  for (const auto& c : {sample(), bare}) {
    auto back = StoredCredentials::from_json(c.to_json());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);
  }
}

TEST(StoredCredentialsFormat, ReadsStrictly) {
  const std::string user = R"("user":{"roles":[],"email_verified":false,"email":"e","id":"i"})";
  // Splices the expiry in as raw JSON, so that number forms the writer would not produce can be
  // tried. The keys stand in the reverse of the written order, so the rows that read also show
  // that order does not matter.
  auto with = [&](const std::string& expiry) {
    return std::string(R"({"token_expiry_ms":)") + expiry + R"(,"device_fingerprint":"f","encrypted_refresh_token":"",)" +
           R"("access_token":"a",)" + user + "}";
  };
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  // The expiry must be written as an integer within 64 signed bits: 1.0 and 1e3 are refused
  // although their values are whole, and 9223372036854775808 is one above the maximum. An unknown
  // field is passed over: the row with "version" fails on email_verified instead. Null does not
  // stand in for a string, a list or a number.
  std::vector<Case> cases = {
      {with("0"), nullptr},
      {with("-9223372036854775808"), nullptr},
      {with("0") + "\n", nullptr},
      {with("1") + " x", "trailing characters"},
      {with("1.0"), "invalid type: floating point `1.0`, expected i64"},
      {with("1e3"), "floating point `1e3`"},
      {with("\"5\""), "invalid type: string, expected i64"},
      {with("9223372036854775808"), "invalid value: integer `9223372036854775808`"},
      {with("null"), "invalid type: null, expected i64"},
      {R"({"accessToken":"a","encryptedRefreshToken":"","deviceFingerprint":"f","tokenExpiryMs":1,"User":{}})",
       "missing field `access_token`"},
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
      {R"({"access_token":"a","encrypted_refresh_token":"","device_fingerprint":"f","token_expiry_ms":1,"version":2,)"
       R"("user":{"id":"i","email":"e","email_verified":1,"roles":[]}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"access_token":"a","encrypted_refresh_token":"","device_fingerprint":"f","token_expiry_ms":1,)"
       R"("user":{"id":"i","email":"e","email_verified":true,"roles":null}})",
       "invalid type: null, expected a sequence"},
      {R"({"access_token":"a","encrypted_refresh_token":"","device_fingerprint":"f","token_expiry_ms":1,)"
       R"("user":{"id":"i","email":"e","email_verified":true}})",
       "missing field `roles`"},
      {R"({"access_token":"a","encrypted_refresh_token":null,"device_fingerprint":"f","token_expiry_ms":1,)" + user + "}",
       "invalid type: null, expected a string"},
      {R"({"access_token":"a","encrypted_refresh_token":"","token_expiry_ms":1,)" + user + "}",
       "missing field `device_fingerprint`"},
      {R"("session")", "invalid type: string, expected struct StoredCredentials"},
  };
  for (const auto& c : cases) {
    auto r = StoredCredentials::from_json(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.text;
    }
  }
}

TEST(EnvelopeFormat, LayoutAndReading) {
  // The lengths are those of a real envelope: 16 characters for a 12-byte nonce and 22 for a
  // 16-byte tag, both without padding.
  EncryptedStorage e{"AAAAAAAAAAAAAAAA", "ZGF0YQ", "AAAAAAAAAAAAAAAAAAAAAA"};
  // Unlike the record inside it, the envelope is indented by two spaces and broken into lines, but
  // it has no newline at the end.
  EXPECT_EQ(e.to_json(), "{\n  \"iv\": \"AAAAAAAAAAAAAAAA\",\n  \"data\": \"ZGF0YQ\",\n  \"tag\": \"AAAAAAAAAAAAAAAAAAAAAA\"\n}");

  // Reading is looser than writing: a newline at the end, another order of the keys and an unknown
  // key are all accepted.
  for (const std::string& text : {
           e.to_json(),
           e.to_json() + "\n",
           std::string(R"({"tag":"AAAAAAAAAAAAAAAAAAAAAA","data":"ZGF0YQ","iv":"AAAAAAAAAAAAAAAA","version":1})"),
       }) {
    auto r = EncryptedStorage::from_json(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(r->iv, e.iv);
    EXPECT_EQ(r->data, e.data);
    EXPECT_EQ(r->tag, e.tag);
  }
  // The first missing field in the order iv, data, tag is the one named, so the row with only "iv"
  // reports "data". A byte-order mark is not skipped. Whether the strings are proper base64url is
  // not decided here but later, in the load.
  const std::pair<std::string, const char*> bad[] = {
      {R"({"iv":"a","iv":"a","data":"b","tag":"c"})", "duplicate field `iv`"},
      {R"({"iv":"a","data":"b"})", "missing field `tag`"},
      {R"({"iv":"a"})", "missing field `data`"},
      {"\xEF\xBB\xBF" + e.to_json(), "expected value"},
      {e.to_json() + "x", "trailing characters"},
      {"{}", "missing field `iv`"},
      {R"({"iv":1,"data":"b","tag":"c"})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, error] : bad) {
    auto r = EncryptedStorage::from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().text(), HasSubstr(error)) << text;
  }
}

TEST(WhiteSpace, TrimsEveryUnicodeWhiteSpaceCharacter) {
  // Besides the ASCII characters this covers U+0085, U+00A0, U+2003, U+3000 and U+2028, each of
  // them two or three bytes long, so the trimming has to work on whole characters at both ends.
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f\xC2\x85\xC2\xA0\xE2\x80\x83" "key\xE3\x80\x80\xE2\x80\xA8 "), "key");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("a b"), "a b");
  // A byte that is not valid UTF-8 is not white space: trimming stops at it and keeps it.
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("   "), "");
}

// ---- the cipher ----

class StoreTest : public ::testing::Test {
 protected:
  // The folder is one level below the temporary one and is made by create. The key is set here
  // because encrypt, decrypt and save refuse to work without it; tests that need another key call
  // set_key again.
  void SetUp() override {
    auto s = CredentialFileStore::create([this]() -> Result<fs::path> { return dir_.path() / "app"; });
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    ASSERT_TRUE(store_->set_key(test_key(7)));
  }
  fs::path file() const { return dir_.path() / "app" / "auth_credentials.enc"; }
  // Joins strings because the suffix follows the full file name, as in
  // "auth_credentials.enc.corrupt". The path operator / would name something inside the file
  // instead.
  fs::path aside(const char* suffix) const { return fs::path(file().string() + suffix); }
  // Seals any plaintext the way a save would, under whichever key the store holds at the time of
  // the call. This gives files that decrypt properly and yet contain something other than a
  // session.
  std::string envelope_for(std::string_view plaintext) {
    auto sealed = store_->encrypt(base64::as_bytes(plaintext));
    EXPECT_TRUE(sealed);
    return EncryptedStorage{base64::encode_url(sealed->nonce), base64::encode_url(sealed->ciphertext),
                            base64::encode_url(sealed->tag)}
        .to_json();
  }

  TempDir dir_;
  std::unique_ptr<CredentialFileStore> store_;
};

TEST_F(StoreTest, GcmKnownAnswers) {
  // AES-256-GCM, zero key and zero nonce (test cases 13 and 14 of the original GCM paper).
  ASSERT_TRUE(store_->set_key(Key{}));
  // The known answers are checked through decrypt, because encrypt picks its own nonce and so
  // cannot be made to reproduce them.
  const std::vector<std::uint8_t> nonce(12, 0);
  auto empty = store_->decrypt(nonce, {}, unhex("530f8afbc74536b9a963b4f1c4cb738b"));
  ASSERT_TRUE(empty) << empty.error().text();
  // Success with no bytes: an empty plaintext is a valid result and must not be mistaken for a
  // failure.
  EXPECT_TRUE(empty->empty());
  auto block = store_->decrypt(nonce, unhex("cea7403d4d606b6e074ec5d3baf39d18"), unhex("d0d1c8a799996bf0265b98b5d48ab919"));
  ASSERT_TRUE(block) << block.error().text();
  EXPECT_EQ(*block, std::vector<std::uint8_t>(16, 0));

  // The tag is simply the last 16 bytes of ciphertext and tag joined.
  auto joined = unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  // The cut is deliberately in the wrong place, 20 and 12 bytes instead of 16 and 16. Since
  // decrypt joins the two parts and takes the last 16 bytes as the tag, the result is still the
  // 16-byte block.
  auto shifted = store_->decrypt(nonce, std::span(joined).first(20), std::span(joined).subspan(20));
  ASSERT_TRUE(shifted) << shifted.error().text();
  EXPECT_EQ(shifted->size(), 16u);
}

TEST_F(StoreTest, EncryptionUsesAFreshNonceAndAuthenticates) {
  const std::string text = "plaintext of any length";
  auto a = store_->encrypt(base64::as_bytes(text));
  auto b = store_->encrypt(base64::as_bytes(text));
  ASSERT_TRUE(a && b);
  // GCM loses its protection when a nonce is used twice under one key, so two calls with the same
  // text have to differ in the nonce, and with it in the ciphertext.
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  // GCM adds no padding, so the ciphertext is as long as the text. The test of the file layout
  // relies on this to work out the length of the data field.
  EXPECT_EQ(a->ciphertext.size(), text.size());

  auto back = store_->decrypt(a->nonce, a->ciphertext, a->tag);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), text);

  auto flipped = a->ciphertext;
  // One changed bit has to make the whole decryption fail; no altered plaintext may come out.
  flipped[3] ^= 0x01;
  auto bad = store_->decrypt(a->nonce, flipped, a->tag);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("Decryption failed: "));
  // With one tag byte missing, the 23 bytes of text and 15 of tag join to 38. The last 16 then
  // begin inside the ciphertext, at offset 22, and do not verify.
  EXPECT_FALSE(store_->decrypt(a->nonce, a->ciphertext, std::span(a->tag).first(15)));
  EXPECT_FALSE(store_->decrypt(b->nonce, a->ciphertext, a->tag));

  // A nonce of the wrong length gets its own message with both lengths, so it can be told from a
  // failed authentication.
  auto short_nonce = store_->decrypt(std::span(a->nonce).first(8), a->ciphertext, a->tag);
  ASSERT_FALSE(short_nonce);
  EXPECT_EQ(short_nonce.error().text(), "Credential IV length invalid (8 bytes, expected 12) — file corrupt");

  // set_key replaces the key in use, after which data sealed under the earlier one no longer
  // opens.
  ASSERT_TRUE(store_->set_key(test_key(8)));
  EXPECT_FALSE(store_->decrypt(a->nonce, a->ciphertext, a->tag));
}

// Creating a store needs the folder but not the key. A missing key is reported by the first
// operation that needs one.
TEST(CredentialStoreSetup, NeedsAKeyAndAFolder) {
  TempDir dir;
  auto store = CredentialFileStore::create([&]() -> Result<fs::path> { return dir.path() / "deep" / "app"; });
  ASSERT_TRUE(store);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "deep" / "app").c_str(), &st), 0);
  // Both missing levels were created by the store. The folder that holds the credentials is open
  // to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto unkeyed = (*store)->save(sample());
  ASSERT_FALSE(unkeyed);
  EXPECT_EQ(unkeyed.error().text(), "Storage not initialized");
  // The nonce and the tag have their proper lengths of 12 and 16 bytes, so the missing key is the
  // only thing to object to.
  EXPECT_EQ((*store)->decrypt(std::vector<std::uint8_t>(12), {}, std::vector<std::uint8_t>(16)).error().text(),
            "Storage not initialized");

  auto no_folder = CredentialFileStore::create([]() -> Result<fs::path> { return fail(std::string("no home folder")); });
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "Failed to get app data dir: no home folder");
}

// ---- the file ----

TEST_F(StoreTest, SessionSurvivesASecondStoreWithTheSameKey) {
  ASSERT_TRUE(store_->save(sample()));
  std::string first = testing::read_file(file());
  ASSERT_TRUE(store_->save(sample()));
  std::string second = testing::read_file(file());
  // The same record was saved twice; the files differ because each save encrypts under a new
  // nonce.
  EXPECT_NE(first, second);

  // The exact layout: five lines, fixed lengths, no line break at the end.
  auto envelope = EncryptedStorage::from_json(second);
  ASSERT_TRUE(envelope);
  // Reading the envelope and writing it again gives the same bytes, so the file holds nothing
  // beyond the three fields in their fixed layout.
  EXPECT_EQ(second, envelope->to_json());
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 4);
  EXPECT_EQ(second.back(), '}');
  EXPECT_EQ(envelope->iv.size(), 16u);
  EXPECT_EQ(envelope->tag.size(), 22u);
  // The length follows from the record alone: the ciphertext is as long as the JSON, and base64url
  // without padding depends only on that length.
  EXPECT_EQ(envelope->data.size(), base64::encoded_url_length(sample().to_json().size()));
  EXPECT_EQ(second.find(sample().access_token), std::string::npos);

  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A separate store object shares nothing with the first but the folder and the key, so the
  // session must have come from the file.
  auto other = CredentialFileStore::create([this]() -> Result<fs::path> { return dir_.path() / "app"; });
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->set_key(test_key(7)));
  auto loaded = (*other)->load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, sample());
}

// An absent file is an ordinary state: load succeeds with no value, and remove and
// clear_refresh_token succeed without creating a file. None of this is logged, since it is what a
// user who has not signed in will have.
TEST_F(StoreTest, MissingFileMeansNoSession) {
  log::Capture logs;
  auto loaded = store_->load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(store_->remove());
  EXPECT_TRUE(store_->clear_refresh_token());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(StoreTest, BlankFilesAreMovedAsideAsNoSession) {
  // A file of no bytes and one with only white space count alike as no session, not as damage.
  // They therefore get the ".empty" suffix and a message at Info level instead of a warning.
  for (const std::string& blank : {std::string(), std::string(" \r\n\t \n")}) {
    testing::write_file(file(), blank);
    log::Capture logs;
    auto loaded = store_->load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_TRUE(logs.contains(log::Level::Info, "Stored credentials file is empty; treating as no session"));
    EXPECT_FALSE(fs::exists(file()));
    // The content is kept as it was. In the second round this also shows that the ".empty" file of
    // the first is replaced.
    EXPECT_EQ(testing::read_file(aside(".empty")), blank);

    // The file has been moved, so this load sees an absent one and stays silent: the message
    // appears once and not at each start.
    log::Capture again;
    auto second = store_->load();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(again.lines().empty());
  }
}

// Damaged files: each is moved aside as ".corrupt", the load fails with the given text and logs a
// warning containing `logged`.
TEST_F(StoreTest, DamagedFilesAreMovedAsideWithTheirReason) {
  ASSERT_TRUE(store_->save(sample()));
  const std::string good = testing::read_file(file());
  auto envelope = *EncryptedStorage::from_json(good);
  // Takes the envelope by value, so each row changes its own copy and the good one stays whole for
  // the next.
  auto with = [](EncryptedStorage e, auto change) {
    change(e);
    return e.to_json();
  };
  // Flips a bit in the decoded bytes and encodes them again. The text stays valid base64url, so
  // the load gets past decoding and fails at the authentication of the data.
  auto flip_first = [](std::string& b64) {
    auto bytes = *base64::decode_url(b64);
    bytes[0] ^= 0x01;
    b64 = base64::encode_url(bytes);
  };
  const std::string corrupt = "Stored credentials were corrupt. Please sign in again.";
  const std::string undecryptable = "Stored credentials could not be decrypted. Please sign in again.";
  struct Case {
    const char* name;
    std::string content;
    std::string error;
    std::string logged;
  };
  // The rows stop the load at different stages: UTF-8, envelope, base64url, nonce length,
  // authentication, and the plaintext itself. The nonce of 16 bytes is reported as a decryption
  // failure, not as a corrupt file. The last two rows are sealed with the right key, so they
  // decrypt and fail only on what they contain.
  std::vector<Case> cases = {
      {"not an envelope", "{}", corrupt, "Stored credentials are corrupt (missing field `iv`"},
      {"truncated", good.substr(0, good.size() / 2), corrupt, "quarantining"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, corrupt, "quarantining"},
      {"not UTF-8", "{\"iv\": \"\xFF\"}", corrupt, "stream did not contain valid UTF-8"},
      {"16-byte nonce", with(envelope, [](auto& e) { e.iv = base64::encode_url(std::vector<std::uint8_t>(16, 1)); }),
       undecryptable,
       "Credential decryption failed (likely key change): Credential IV length invalid (16 bytes, expected 12) — file "
       "corrupt"},
      {"flipped data bit", with(envelope, [&](auto& e) { flip_first(e.data); }), undecryptable,
       "Credential decryption failed (likely key change): Decryption failed: "},
      {"flipped tag bit", with(envelope, [&](auto& e) { flip_first(e.tag); }), undecryptable, "likely key change"},
      {"padded data", with(envelope, [](auto& e) { e.data += "=="; }), "Failed to decode data: ", "quarantining"},
      {"plus in iv", with(envelope, [](auto& e) { e.iv[0] = '+'; }), "Failed to decode IV: ", "quarantining"},
      {"slash in tag", with(envelope, [](auto& e) { e.tag[0] = '/'; }), "Failed to decode tag: ", "quarantining"},
      {"plaintext not UTF-8", envelope_for("\xC3\x28"), "Invalid UTF-8: ", "quarantining"},
      {"plaintext not a session", envelope_for(R"({"accessToken":"x"})"),
       "Failed to parse credentials: missing field `access_token`", "quarantining"},
  };
  for (const auto& c : cases) {
    // An older copy is already there, so the comparison below proves that the newly damaged file
    // takes its place.
    testing::write_file(aside(".corrupt"), "older copy");
    testing::write_file(file(), c.content);
    log::Capture logs;
    auto loaded = store_->load();
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_THAT(loaded.error().text(), HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(logs.contains(log::Level::Warn, c.logged)) << c.name;
    EXPECT_FALSE(fs::exists(file())) << c.name;
    EXPECT_EQ(testing::read_file(aside(".corrupt")), c.content) << c.name;
    // The warnings quote the reason for the failure, and this makes sure they do not carry the
    // start of the sample's access token along with it.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("access-"), std::string::npos);
    // With the file out of the way the next load finds no session, so a damaged file fails one
    // load and not each one after it.
    auto after = store_->load();
    ASSERT_TRUE(after) << c.name;
    EXPECT_FALSE(after->has_value()) << c.name;
  }
}

// The file itself is undamaged. A wrong key and altered data both show up as a failed
// authentication, so GCM cannot tell them apart and the file is treated in the same way.
TEST_F(StoreTest, AFileWrittenUnderAnotherKeyIsSetAside) {
  ASSERT_TRUE(store_->save(sample()));
  ASSERT_TRUE(store_->set_key(test_key(9)));
  auto loaded = store_->load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "Stored credentials could not be decrypted. Please sign in again.");
  EXPECT_TRUE(fs::exists(aside(".corrupt")));
}

// A folder in the way of the ".corrupt" name makes the move aside fail: the damaged file stays, the
// load says so, and no save replaces the file until it has been moved.
TEST_F(StoreTest, ADamagedFileThatCannotBeMovedAsideIsKept) {
  ASSERT_TRUE(store_->save(sample()));
  // Builds a file sealed under another key and then puts the store's own key back. EXPECT is used
  // because ASSERT returns without a value, which a lambda returning a string does not allow.
  const std::string other_key = [&] {
    EXPECT_TRUE(store_->set_key(test_key(9)));
    std::string text = envelope_for(sample().to_json());
    EXPECT_TRUE(store_->set_key(test_key(7)));
    return text;
  }();
  // One file fails while its envelope is read, the other only at decryption. Both must block a
  // save in the same way.
  for (const std::string& damaged : {std::string("{}"), other_key}) {
    // A file cannot be renamed onto a folder: the system answers with error 21, "is a directory".
    // The entry inside keeps the folder from being empty.
    fs::create_directories(aside(".corrupt") / "occupied");
    testing::write_file(file(), damaged);

    auto loaded = store_->load();
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().text(), HasSubstr("Stored credentials are damaged and could not be moved aside: "));
    EXPECT_THAT(loaded.error().text(), HasSubstr("(os error 21)"));
    EXPECT_EQ(testing::read_file(file()), damaged);

    // The save must look at the file already there before writing. Overwriting it would destroy
    // the only copy of what could not be moved aside.
    auto saved = store_->save(sample());
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().text(), HasSubstr("could not be moved aside"));
    EXPECT_FALSE(store_->clear_refresh_token());
    EXPECT_EQ(testing::read_file(file()), damaged);

    // Once the way is clear the next save moves the damaged file aside before writing.
    fs::remove_all(aside(".corrupt"));
    ASSERT_TRUE(store_->save(sample()));
    EXPECT_EQ(testing::read_file(aside(".corrupt")), damaged);
    auto after = store_->load();
    ASSERT_TRUE(after && after->has_value());
    EXPECT_EQ(**after, sample());
    // Frees the name again, because the next round creates a folder there and cannot do so over a
    // file.
    fs::remove(aside(".corrupt"));
  }
}

// Clearing empties the refresh token and sets the expiry to 0; the access token, the fingerprint
// and the user stay. The token remains in the record as an empty string, since a record without
// the field would not read back.
TEST_F(StoreTest, ClearRefreshTokenKeepsEverythingElse) {
  ASSERT_TRUE(store_->save(sample()));
  ASSERT_TRUE(store_->clear_refresh_token());
  auto loaded = store_->load();
  ASSERT_TRUE(loaded && loaded->has_value());
  auto expected = sample();
  expected.encrypted_refresh_token = "";
  expected.token_expiry_ms = 0;
  EXPECT_EQ(**loaded, expected);
  EXPECT_THAT(StoredCredentials(**loaded).to_json(), HasSubstr(R"("encrypted_refresh_token":"")"));
}

TEST_F(StoreTest, RemoveDeletesTheFile) {
  ASSERT_TRUE(store_->save(sample()));
  ASSERT_TRUE(store_->remove());
  EXPECT_FALSE(fs::exists(file()));
  auto loaded = store_->load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(StoreTest, AnUnreadablePathIsAnErrorNotAnAbsentFile) {
  // A file where the folder belongs: the credentials path cannot be looked at at all.
  fs::remove_all(dir_.path() / "app");
  testing::write_file(dir_.path() / "app", "not a folder");
  auto loaded = store_->load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().text(), HasSubstr("(os error 20)"));
  auto removed = store_->remove();
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().text(), HasSubstr("(os error 20)"));
  EXPECT_FALSE(store_->clear_refresh_token());
}

TEST_F(StoreTest, AWriteLockOnlyCountsForItsOwnStore) {
  TempDir other_dir;
  auto other = CredentialFileStore::create([&]() -> Result<fs::path> { return other_dir.path(); });
  ASSERT_TRUE(other);
  // The lock object belongs to the store that gave it out. The overloads that take a lock have to
  // check this, because holding another store's lock keeps nobody from writing to this one's file.
  auto foreign = (*other)->lock_writes();
  EXPECT_FALSE(store_->write_file(foreign, sample()));
  EXPECT_FALSE(store_->load(foreign));
  EXPECT_FALSE(fs::exists(file()));
}

// Eight threads make 40 saves, the odd ones writing a and the even ones b. Which save comes last
// is left open, so either record is accepted, but a mixture would fail to decrypt or match
// neither.
TEST_F(StoreTest, ConcurrentSavesLeaveOneWholeRecord) {
  auto a = sample();
  auto b = sample();
  b.access_token = "other";
  b.user.roles.clear();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(store_->save(i % 2 ? a : b));
    });
  }
  for (auto& t : threads) t.join();
  auto loaded = store_->load();
  ASSERT_TRUE(loaded && loaded->has_value()) << (loaded ? "" : loaded.error().text());
  EXPECT_TRUE(**loaded == a || **loaded == b);
}

// Runs each job inline; after the first job (the loader's read) a writer saves a good session, as a
// concurrent save finishing between the read and the quarantine would.
class SaveAfterFirstJob final : public Executor {
 public:
  explicit SaveAfterFirstJob(std::function<void()> writer) : writer_(std::move(writer)) {}
  void post(Job job) override {
    job();
    // The flag is set before the writer runs, because the writer's own save posts jobs to this
    // same executor. Set afterwards, those jobs would start the writer again without end.
    if (!fired_.exchange(true)) writer_();
  }

 private:
  std::function<void()> writer_;
  std::atomic<bool> fired_{false};
};

TEST(CredentialStoreRace, AQuarantineNeverDisplacesANewerSave) {
  TempDir dir;
  std::unique_ptr<CredentialFileStore> store;
  // The callback refers to the store variable, which is still empty here. That is allowed because
  // it runs only with the first job, and no job is posted until the store has been assigned and
  // given its key.
  SaveAfterFirstJob executor([&] { ASSERT_TRUE(store->save(sample())); });
  auto created = CredentialFileStore::create([&]() -> Result<fs::path> { return dir.path(); }, &executor);
  ASSERT_TRUE(created);
  store = std::move(*created);
  ASSERT_TRUE(store->set_key(test_key(1)));
  testing::write_file(dir.path() / "auth_credentials.enc", "{}");

  // The load's first job reads "{}", and then the writer saves a good session under the same name.
  // Before moving anything aside the load has to notice that the file is no longer the one it
  // read; otherwise it would move the new session away.
  auto first = store->load();
  ASSERT_FALSE(first);  // it read the damaged file ...
  EXPECT_FALSE(fs::exists(dir.path() / "auth_credentials.enc.corrupt"));  // ... but left the new one alone
  auto second = store->load();
  ASSERT_TRUE(second && second->has_value()) << (second ? "" : second.error().text());
  EXPECT_EQ(**second, sample());
}

class DroppingExecutor final : public Executor {
 public:
  void post(Job) override {}  // the job is lost: its task breaks
};

// Losing a job must come back as an error that names the operation, and the caller must not be
// left waiting for a result that cannot arrive. Creating the store and setting the key still work,
// as neither depends on a job being run.
TEST(CredentialStoreTasks, AFailedTaskIsReported) {
  TempDir dir;
  DroppingExecutor executor;
  auto store = CredentialFileStore::create([&]() -> Result<fs::path> { return dir.path(); }, &executor);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set_key(test_key(1)));
  auto saved = (*store)->save(sample());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().text(), HasSubstr("Credential write task failed: "));
  // Planted by hand, since the save above wrote nothing. Its content is damaged, but the error
  // expected is that of the lost read and not that of a corrupt file.
  testing::write_file(dir.path() / "auth_credentials.enc", "{}");
  auto loaded = (*store)->load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().text(), HasSubstr("Credential read task failed: "));
  auto removed = (*store)->remove();
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error().text(), HasSubstr("Credential delete task failed: "));
}

// Each call returns only once its job is done, so the load sees what the save wrote even with two
// threads. The pool is declared before the store and is therefore destroyed after it.
TEST(CredentialStoreTasks, RunsOnAThreadPool) {
  TempDir dir;
  ThreadPool pool("cred-test", 2);
  auto store = CredentialFileStore::create([&]() -> Result<fs::path> { return dir.path(); }, &pool);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set_key(test_key(2)));
  ASSERT_TRUE((*store)->save(sample()));
  auto loaded = (*store)->load();
  ASSERT_TRUE(loaded && loaded->has_value());
  ASSERT_TRUE((*store)->remove());
}

}  // namespace
}  // namespace zandrel::auth::storage
