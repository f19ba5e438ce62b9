/*
 * Checks where the auth key comes from and where it ends up when load_or_create_key runs against a
 * fake secret store and a temporary folder. The store entry is tried first, then the key file, and
 * a new key is made when neither gives one. A key that the store cannot take goes into the file
 * only in protected form; with no protection it serves the current run and comes with a notice for
 * the user. Tests seed the store or the file, load, and then compare the key, its home, the log
 * and what is left on disk. Loading again with the same store and folder plays the part of a
 * restart.
 */
#include "auth/key_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "platform/fake/secret_store_fake.hpp"
#include "support/test_support.hpp"

namespace zandrel::auth::key_storage {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Must name the same entry the loader uses, because the tests seed and inspect the store directly
// through it.
const platform::SecretEntry kEntry{"com.orvakin.zandrel", "auth-storage-key"};

// Consecutive bytes make a swapped, dropped or shifted byte show up in a comparison, which a key
// of equal bytes would hide. key_of(200) runs from 200 to 231 over its 32 bytes; a higher start
// would wrap past 255 to 0, which the cast allows.
Key key_of(std::uint8_t v) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(v + i);
  return k;
}

// A stand-in for the Windows data protection: reversible, and recognisably not the key text.
KeyFileProtection fake_protection() {
  // The first function protects and the second undoes it. Reversing the text is enough for a
  // search for the clear key text in the file to fail, while the prefix lets a test recognise the
  // protected form.
  return {
      [](std::string_view text) -> Result<std::string> {
        std::string out(text.rbegin(), text.rend());
        return "PROTECTED:" + out;
      },
      [](std::string_view bytes) -> Result<std::string> {
        // The prefix is ten characters long. The first substr copes with shorter input, but
        // substr(10) would throw on it, so this check has to come first.
        if (bytes.substr(0, 10) != "PROTECTED:") return fail(std::string("not protected data"));
        std::string rest(bytes.substr(10));
        return std::string(rest.rbegin(), rest.rend());
      },
  };
}

// The folder and the store last for the whole test, so several loads in one test see what the
// earlier ones left behind. The app folder is not created up front; write_legacy makes it when a
// test needs a file in it.
class KeyStorageTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "com.orvakin.zandrel"; }
  fs::path legacy() const { return folder() / "auth_storage.key"; }
  // The default protection holds no functions, which stands for a system that cannot protect a key
  // file. The folder is passed as a callback that may itself fail.
  Result<LoadedKey> load(const KeyFileProtection& protection = {}) {
    return load_or_create_key(store_, [this]() -> Result<fs::path> { return folder(); }, protection);
  }
  // For tests that care about the key alone: it drops the home and the notice, and hands a failed
  // load back as the error.
  Result<Key> run(const KeyFileProtection& protection = {}) {
    ZN_TRY_ASSIGN(LoadedKey loaded, load(protection));
    return loaded.key;
  }
  void write_legacy(const std::string& content) {
    fs::create_directories(folder());
    testing::write_file(legacy(), content);
  }

  testing::TempDir dir_;
  platform::FakeSecretStore store_;
};

// 32 bytes become 43 characters: ten groups of three bytes give 40, and the two bytes left over
// give 3 more, without padding.
TEST(KeyText, EncodesAndDecodesStrictly) {
  Key k = key_of(200);
  std::string text = encode_key(k);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.find_first_of("=+/\n"), std::string::npos);
  auto back = decode_key(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, k);

  // Both texts are well-formed base64url, 42 and 44 characters long, so only the check on the
  // decoded length can refuse them.
  const std::string b31 = base64::encode_url(std::vector<std::uint8_t>(31, 1));
  const std::string b33 = base64::encode_url(std::vector<std::uint8_t>(33, 1));
  // The rows with "+", "/" and the final space keep the length at 43, so it is the character that
  // is refused and not the size. The space row also shows that decode_key does not trim.
  const std::pair<std::string, const char*> bad[] = {
      {text + "=", "Failed to decode key: "},
      {"+" + text.substr(1), "Failed to decode key: "},
      {"/" + text.substr(1), "Failed to decode key: "},
      {text.substr(0, 42) + " ", "Failed to decode key: "},
      {b31, "Invalid key length"},
      {b33, "Invalid key length"},
      {"", "Invalid key length"},
  };
  for (const auto& [input, error] : bad) {
    auto r = decode_key(input);
    ASSERT_FALSE(r) << input;
    EXPECT_THAT(r.error().text(), HasSubstr(error)) << input;
    // An error text may be logged or shown, so it must not repeat the input, which could be nearly
    // a whole key. An empty input would be found in any string, so for that row a byte that does
    // not belong in the message is searched for instead.
    EXPECT_EQ(r.error().text().find(input.empty() ? "\x01" : input), std::string::npos);
  }
}

TEST_F(KeyStorageTest, FirstRunStoresANewKeyAndTheSecondFindsIt) {
  log::Capture logs;
  auto first = run();
  ASSERT_TRUE(first) << first.error().text();
  auto stored = store_.peek(kEntry);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 43u);
  EXPECT_EQ(*decode_key(*stored), *first);
  EXPECT_FALSE(fs::exists(legacy()));

  // Same store and folder as before, as after a restart. The write count staying at one shows that
  // the key was read back and not stored a second time.
  auto second = run();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(store_.counts().writes, 1);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find(*stored), std::string::npos);
  EXPECT_FALSE(logs.contains("Removed legacy"));
}

// The loader trims the text before decoding it. Without that step the strict decoder would refuse
// the spaces and the line end, and a usable key would count as invalid.
TEST_F(KeyStorageTest, AcceptsAStoredTextWithWhiteSpaceAround) {
  store_.put(kEntry, "  " + encode_key(key_of(3)) + "\r\n");
  auto key = run();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, key_of(3));
}

TEST_F(KeyStorageTest, AnInvalidStoredTextIsNeverOverwritten) {
  // One text is refused for its padding character, the other decodes properly but holds only 31
  // bytes.
  for (const std::string& bad : {encode_key(key_of(1)) + "=", base64::encode_url(std::vector<std::uint8_t>(31, 1))}) {
    store_.put(kEntry, bad);
    // The first round ends with a protected key file. Left there, it would be found by the second
    // round's load without protection, which expects no file at all.
    fs::remove(legacy());
    log::Capture logs;
    // Without protection there is nowhere safe to put a new key: it serves this run only.
    auto none = load();
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(none->home, KeyHome::ThisRunOnly);
    EXPECT_THAT(none->notice, HasSubstr("sign in again after every restart"));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "OS credential store unavailable for Zandrel auth key; falling back to legacy file storage"));
    EXPECT_FALSE(fs::exists(legacy()));
    // With protection a new key goes to the key file, protected.
    auto fresh = run(fake_protection());
    ASSERT_TRUE(fresh) << fresh.error().text();
    std::string file = testing::read_file(legacy());
    EXPECT_EQ(file.rfind("PROTECTED:", 0), 0u);
    EXPECT_EQ(file.find(encode_key(*fresh)), std::string::npos);
    // Either way the entry keeps its text.
    EXPECT_EQ(store_.peek(kEntry), bad);
    // Seeding with put does not count as a write, so zero means the loader itself never wrote to
    // the entry.
    EXPECT_EQ(store_.counts().writes, 0);
  }
}

// The same key comes once from a clear file without protection and once from a protected file.
// Either way it must end up in the store as plain key text, with the file gone.
TEST_F(KeyStorageTest, MigratesAKeyFileIntoTheStore) {
  struct Case {
    const char* name;
    std::string content;
    KeyFileProtection protection;
  };
  const Key key = key_of(40);
  std::vector<Case> cases = {
      {"plain file of an older installation", encode_key(key) + "\n", {}},
      {"protected file", "PROTECTED:" + [&] { auto t = encode_key(key); return std::string(t.rbegin(), t.rend()); }(),
       fake_protection()},
  };
  for (const auto& c : cases) {
    // Each case needs an empty store. With the fixture's shared one, the second case would find
    // the key that the first had migrated and never have to read its file for it.
    platform::FakeSecretStore fresh_store;
    write_legacy(c.content);
    log::Capture logs;
    auto got = load_or_create_key(fresh_store, [this]() -> Result<fs::path> { return folder(); }, c.protection);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->key, key) << c.name;
    EXPECT_EQ(got->home, KeyHome::SecretStore) << c.name;
    // The stored text is the exact encoding, so neither the newline of the clear file nor the
    // protection around the other is carried over.
    EXPECT_EQ(fresh_store.peek(kEntry), encode_key(key)) << c.name;
    EXPECT_FALSE(fs::exists(legacy())) << c.name;
    auto lines = logs.lines();
    auto removed = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.message == "Removed legacy Zandrel auth key file after OS-store migration";
    });
    auto migrated = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.message == "Migrated Zandrel auth key into the OS credential store";
    });
    // Both searches must have succeeded before the positions are compared, as a message that was
    // not logged gives end(), and its distance means nothing.
    ASSERT_NE(removed, lines.end()) << c.name;
    ASSERT_NE(migrated, lines.end()) << c.name;
    // Pins the order of the two messages: the removal of the file is reported before the
    // migration.
    EXPECT_LT(removed - lines.begin(), migrated - lines.begin()) << c.name;
  }
}

TEST_F(KeyStorageTest, AFailedMigrationKeepsTheKeyButNeverAClearFile) {
  const Key key = key_of(60);
  // Only writes fail. Reading still works and finds no entry, so the loader goes on to the key
  // file and fails at the point where it tries to move the key.
  store_.fail_writes(Error("The keyring is locked (its default collection)", ErrorKind::Unavailable));

  // With protection the file stays, now protected.
  write_legacy(encode_key(key));
  log::Capture logs;
  auto protected_run = run(fake_protection());
  ASSERT_TRUE(protected_run);
  EXPECT_EQ(*protected_run, key);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "retaining legacy file storage: Failed to write OS credential store entry"));
  // The file was written in clear above, so the prefix proves that the loader rewrote it in
  // protected form.
  EXPECT_EQ(testing::read_file(legacy()).rfind("PROTECTED:", 0), 0u);

  // Without protection the clear file goes; the key serves this run, and the user is told why.
  write_legacy(encode_key(key));
  auto plain_run = load();
  ASSERT_TRUE(plain_run);
  EXPECT_EQ(plain_run->key, key);
  EXPECT_EQ(plain_run->home, KeyHome::ThisRunOnly);
  EXPECT_THAT(plain_run->notice, HasSubstr("Your keyring is locked"));
  // After this neither the store nor the folder holds the key, so a later start could not find it
  // again. That is why the result carries a notice.
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_FALSE(store_.peek(kEntry));
}

// A damaged key file is moved aside unchanged instead of failing every start: a new key is made where
// one can be kept (the store, or this run only when the store is unusable too).
TEST_F(KeyStorageTest, ADamagedKeyFileIsMovedAsideAndANewKeyMade) {
  // Three kinds of damage: text that does not decode, text that decodes to 16 bytes, and bytes
  // that are not UTF-8 and so fail before any decoding.
  const std::pair<std::string, const char*> cases[] = {
      {"not a key", "Failed to decode key: "},
      {base64::encode_url(std::vector<std::uint8_t>(16, 1)), "Invalid key length"},
      {"\xFF\xFE", "Failed to read key file: stream did not contain valid UTF-8"},
  };
  const fs::path aside = folder() / "auth_storage.key.corrupt";
  for (const bool store_usable : {true, false}) {
    for (const auto& [content, error] : cases) {
      // A new store for each round, as a key stored by the previous round would otherwise be found
      // first.
      platform::FakeSecretStore store;
      if (!store_usable) store.fail_reads(Error("Secret Service unavailable: no bus", ErrorKind::Unavailable));
      write_legacy(content);
      log::Capture logs;
      auto r = load_or_create_key(store, [this]() -> Result<fs::path> { return folder(); }, {});
      ASSERT_TRUE(r) << content << ": " << r.error().text();
      EXPECT_TRUE(logs.contains(log::Level::Warn, std::string("Zandrel auth key file is damaged (") + error)) << content;
      EXPECT_FALSE(fs::exists(legacy())) << content;
      // The content must be unchanged byte for byte. As the name is the same in each round, this
      // also shows that a newer damaged file replaces the older one set aside.
      EXPECT_EQ(testing::read_file(aside), content);
      if (store_usable) {
        EXPECT_EQ(r->home, KeyHome::SecretStore);
        EXPECT_EQ(store.peek(kEntry), encode_key(r->key));
      } else {
        EXPECT_EQ(r->home, KeyHome::ThisRunOnly);
        EXPECT_FALSE(store.peek(kEntry));
      }
    }
  }

  // A key file that cannot be read at all is not damage: it stays, and the start fails.
  fs::remove(legacy());
  // A folder under the file's name exists but cannot be read as a file, so there is no content
  // that could be judged damaged.
  fs::create_directories(legacy());
  auto unreadable = run();
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().text(), HasSubstr("Failed to read key file: "));
  EXPECT_TRUE(fs::is_directory(legacy()));
  EXPECT_FALSE(store_.peek(kEntry));
}

TEST_F(KeyStorageTest, UnusableStoreFallsBackToTheKeyFile) {
  // A failed read differs from a missing entry: the store may well hold a key that cannot be seen
  // just now. The write counts below stay at zero, since a write could replace that key.
  store_.fail_reads(Error("Secret Service unavailable: no bus", ErrorKind::Unavailable));

  // No file, no protection: the key serves this run only, and nothing is written anywhere.
  log::Capture logs;
  auto none = load();
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->home, KeyHome::ThisRunOnly);
  EXPECT_THAT(none->notice, HasSubstr("No keyring is available"));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "falling back to legacy file storage: Failed to read OS credential store "
                                              "entry: Secret Service unavailable: no bus"));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Zandrel auth key kept for this run only"));
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_EQ(store_.counts().writes, 0);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find(encode_key(none->key)), std::string::npos);

  // With protection: a new key in the protected file, and the same key on the next run.
  auto made = run(fake_protection());
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(fs::exists(legacy()));
  auto again = run(fake_protection());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  EXPECT_TRUE(fs::exists(legacy()));
  EXPECT_EQ(store_.counts().writes, 0);

  // Once the store works again the key moves in and the file goes.
  store_.fail_reads(std::nullopt);
  // The test puts the key into the store itself, so the next load finds it there. What is checked
  // is that the entry is used and the key file that is no longer needed is deleted.
  store_.put(kEntry, encode_key(*made));
  auto back = run(fake_protection());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *made);
  EXPECT_FALSE(fs::exists(legacy()));
}

// The notice says what is wrong with the keyring and what the user can do, in the user's words.
TEST_F(KeyStorageTest, AKeyKeptNowhereComesWithANoticeThatSaysWhatToDo) {
  // The last two strings are parts of the notice: one names the trouble, the other the remedy.
  // They are matched as substrings, so the wording around them can change.
  struct Case {
    const char* name;
    std::optional<Error> read_error;   // reading the entry fails with this
    std::optional<Error> write_error;  // storing a new key fails with this
    const char* what;
    const char* fix;
  };
  const Case cases[] = {
      {"no Secret Service", Error("Secret Service unavailable: The name is not activatable", ErrorKind::Unavailable),
       std::nullopt, "No keyring is available", "start a keyring such as GNOME Keyring"},
      {"locked keyring", Error("The keyring is locked (its default collection)", ErrorKind::Unavailable), std::nullopt,
       "Your keyring is locked", "unlock your keyring"},
      {"no answer", Error("Secret Service did not answer within 3000 ms", ErrorKind::Timeout), std::nullopt,
       "did not answer", "running and unlocked"},
      {"store refused on first run", std::nullopt, Error("Failed to store the secret: denied", ErrorKind::Unavailable),
       "could not keep", "default collection is unlocked"},
      {"prompt never answered on first run", std::nullopt,
       Error("Secret Service did not answer within 3000 ms", ErrorKind::Timeout), "did not answer", "unlocked"},
  };
  for (const auto& c : cases) {
    platform::FakeSecretStore store;
    // An empty optional leaves that operation working. In the two first-run cases the read
    // therefore succeeds and finds nothing, and it is the storing of the new key that fails.
    store.fail_reads(c.read_error);
    store.fail_writes(c.write_error);
    auto r = load_or_create_key(store, [this]() -> Result<fs::path> { return folder(); }, {});
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->home, KeyHome::ThisRunOnly) << c.name;
    EXPECT_THAT(r->notice, HasSubstr(c.what)) << c.name;
    EXPECT_THAT(r->notice, HasSubstr(c.fix)) << c.name;
    EXPECT_THAT(r->notice, HasSubstr("then restart Zandrel")) << c.name;
    // The notice is meant for the user's eyes, so the key text must not appear in it.
    EXPECT_EQ(r->notice.find(encode_key(r->key)), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(legacy())) << c.name;
  }
}

// Here the load fails outright instead of giving a key for this run, although the store would
// work. The first case has no folder to use; in the second the folder is known but cannot be
// created, because its parent is a regular file.
TEST_F(KeyStorageTest, FolderFailures) {
  auto no_folder = load_or_create_key(store_, []() -> Result<fs::path> { return fail(std::string("no home")); }, {});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "Failed to get app data dir: no home");

  testing::write_file(dir_.path() / "file", "x");
  auto blocked = load_or_create_key(store_, [this]() -> Result<fs::path> { return dir_.path() / "file" / "sub"; }, {});
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().text(), HasSubstr("Failed to create app data dir: "));
}

}  // namespace
}  // namespace zandrel::auth::key_storage
