// The lent key's record read back (parse_record), the key entries the guard writes into a map
// (write_key, fits_map) on a map made in memory, and the name each spelling of a display gives the record.

#include "platform/linux/x11/lend_guard.hpp"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <string>

namespace zandrel::platform::x11 {
namespace {

const std::string kHead = "zandrel-lent-key 1\npid 4242\nstart 987654\ncode 55\n";
// The numbers are groups, width, four type indices, the symbol count and then the symbols: 1 group
// x 2 wide = 2 symbols.
const std::string kSaved = "saved 1 2 2 0 0 0 2 1731 1763\n";  // Cyrillic em, one group of two levels
const std::string kLent = "lent 1 2 2 0 0 0 2 118 86\n";       // v and V
// Larger than a signed 64-bit number can hold but within an unsigned one, so a signed reading of
// the digest would fail the round trip.
const std::string kTail = "others 12345678901234567890\n";

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Compares the exact text as well as the round trip, since a writer and a reader that changed
// together would still agree with each other.
TEST(LendRecord, AWrittenRecordReadsBackAsItWas) {
  LendRecord r;
  r.pid = 4242;
  r.start = 987654;
  r.code = 55;
  r.saved = {1, 2, {2, 0, 0, 0}, {1731, 1763}};
  r.lent = {1, 2, {2, 0, 0, 0}, {118, 86}};
  r.others = 12345678901234567890ULL;
  EXPECT_EQ(format_record(r), kHead + kSaved + kLent + kTail);
  EXPECT_EQ(parse_record(format_record(r)), r);

  LendRecord empty_key = r;  // a spare key code, without groups or symbols, lent
  // No groups, no width and no symbols is a valid shape; symbols without groups are refused in the
  // next test.
  empty_key.saved = {0, 0, {0, 0, 0, 0}, {}};
  EXPECT_EQ(parse_record(format_record(empty_key)), empty_key);
}

TEST(LendRecord, OnlyASelfConsistentRecordIsTaken) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Groups x width must equal the symbol count: two groups two wide need 4 symbols, not 2. Some
  // cases sit right at a limit. The key 64 wide brings all its 64 symbols, so only the limit of 63
  // levels can refuse it. 253 is one more than 4 groups x 63 levels = 252. 536870912 is 2 to the
  // 29th, the first value that needs a 30th bit. 257 cut to a byte would be 1 and look valid, so
  // the range has to be checked before narrowing.
  const Case cases[] = {
      {"groups beyond XKB's four (the overread's record)", kHead + "saved 8 63 2 2 2 2 1 1741\n" + kLent + kTail},
      {"fewer symbols than width x groups", kHead + "saved 1 2 2 0 0 0 1 1731\n" + kLent + kTail},
      {"more symbols than width x groups", kHead + "saved 1 1 0 0 0 0 2 1731 1763\n" + kLent + kTail},
      {"symbols without groups", kHead + "saved 0 1 0 0 0 0 1 1731\n" + kLent + kTail},
      {"two groups, one group's symbols", kHead + kSaved + "lent 2 2 2 2 0 0 2 118 86\n" + kTail},
      {"wider than XKB's levels", kHead + "saved 1 64 0 0 0 0 64" + repeated(" 97", 64) + "\n" + kLent + kTail},
      {"a type index out of range", kHead + "saved 1 2 256 0 0 0 2 1731 1763\n" + kLent + kTail},
      {"a negative type index", kHead + "saved 1 2 -1 0 0 0 2 1731 1763\n" + kLent + kTail},
      {"a symbol count beyond any key", kHead + "saved 1 2 2 0 0 0 253 1731 1763\n" + kLent + kTail},
      {"a keysym beyond 29 bits", kHead + "saved 1 2 2 0 0 0 2 1731 536870912\n" + kLent + kTail},
      {"a negative keysym", kHead + "saved 1 2 2 0 0 0 2 1731 -1\n" + kLent + kTail},
      {"a signed number", kHead + "saved +1 2 2 0 0 0 2 1731 1763\n" + kLent + kTail},
      {"a group byte beyond 255", kHead + "saved 257 2 2 0 0 0 2 1731 1763\n" + kLent + kTail},
      {"key code below 8", "zandrel-lent-key 1\npid 4242\nstart 987654\ncode 7\n" + kSaved + kLent + kTail},
      {"key code above 255", "zandrel-lent-key 1\npid 4242\nstart 987654\ncode 256\n" + kSaved + kLent + kTail},
      {"no process", "zandrel-lent-key 1\npid 0\nstart 987654\ncode 55\n" + kSaved + kLent + kTail},
      {"a negative process", "zandrel-lent-key 1\npid -4242\nstart 987654\ncode 55\n" + kSaved + kLent + kTail},
      {"another format", "zandrel-lent-key 2\npid 4242\nstart 987654\ncode 55\n" + kSaved + kLent + kTail},
      {"cut short", kHead + kSaved + "lent 1 2 2 0 0 0 2 118"},
      {"without its digest", kHead + kSaved + kLent},
      {"fields out of order", kHead + kLent + kSaved + kTail},
      {"text after the record", kHead + kSaved + kLent + kTail + "saved 1 2 2 0 0 0 2 1 2\n"},
      {"empty", ""},
  };
  // If the unchanged text were refused too, every case below would pass without proving anything.
  ASSERT_TRUE(parse_record(kHead + kSaved + kLent + kTail).has_value()) << "the cases below change one thing each";
  for (const auto& c : cases) EXPECT_EQ(parse_record(c.text), std::nullopt) << c.name;
}

// A client-side map with the four canonical key types (one level; two levels; alphabetic; keypad),
// made without a server.
class KeyMap : public ::testing::Test {
 protected:
  void SetUp() override {
    xkb_ = XkbAllocKeyboard();
    ASSERT_NE(xkb_, nullptr);
    // The key code range comes before the allocation, because XkbAllocClientMap sizes its per-key
    // arrays by it.
    xkb_->min_key_code = 8;
    xkb_->max_key_code = 255;
    ASSERT_EQ(XkbAllocClientMap(xkb_, XkbKeyTypesMask | XkbKeySymsMask, XkbNumRequiredTypes), Success);
    ASSERT_EQ(XkbInitCanonicalKeyTypes(xkb_, XkbAllRequiredTypes, XkbNoModifier), Success);
    xkb_->map->num_types = XkbNumRequiredTypes;  // filled, but left for the caller to count
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, so the map may be null here. True
    // frees the whole description, not just selected parts.
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
  }
  XkbDescPtr xkb_ = nullptr;
};

TEST_F(KeyMap, AKeyIsWrittenOnlyWhenItsSymbolsFillItsShape) {
  const KeyEntry two_levels{1, 2, {XkbAlphabeticIndex, 0, 0, 0}, {XK_v, XK_V}};
  ASSERT_TRUE(write_key(xkb_, 55, two_levels));
  EXPECT_EQ(read_key(xkb_, 55), two_levels);

  // Two groups of width 2 need 4 symbols and only 2 are given, so write_key must refuse before it
  // touches the map.
  const KeyEntry short_of_symbols{2, 2, {XkbAlphabeticIndex, XkbAlphabeticIndex, 0, 0}, {XK_v, XK_V}};
  EXPECT_FALSE(write_key(xkb_, 55, short_of_symbols));
  EXPECT_EQ(read_key(xkb_, 55), two_levels) << "a refused entry leaves the key as it was";
  // Asks Xlib's own macro rather than read_key, so that a key resized for the refused entry would
  // be noticed.
  EXPECT_EQ(XkbKeyNumSyms(xkb_, 55), 2);
}

TEST_F(KeyMap, AKeyFitsTheMapWhenItsTypesAreTheMapsAndItsWidthTheirs) {
  struct Case {
    const char* name;
    KeyEntry entry;
    bool fits;
  };
  // A key is as wide as the widest type among its groups. With a one-level and a two-level group
  // the width is 2, so there are 4 symbols and the first group's unused second place holds 0. The
  // map's four types have indices 0 to 3, which makes XkbNumRequiredTypes the first index it does
  // not have.
  const Case cases[] = {
      {"one level", {1, 1, {XkbOneLevelIndex, 0, 0, 0}, {XK_space}}, true},
      {"alphabetic, two levels", {1, 2, {XkbAlphabeticIndex, 0, 0, 0}, {XK_v, XK_V}}, true},
      {"two groups, the wider one's width", {2, 2, {XkbOneLevelIndex, XkbTwoLevelIndex, 0, 0}, {1, 0, 2, 3}}, true},
      {"no groups", {0, 0, {0, 0, 0, 0}, {}}, true},
      {"narrower than its type", {1, 1, {XkbAlphabeticIndex, 0, 0, 0}, {XK_v}}, false},
      {"wider than its type", {1, 2, {XkbOneLevelIndex, 0, 0, 0}, {XK_v, XK_V}}, false},
      {"a type the map has not", {1, 2, {XkbNumRequiredTypes, 0, 0, 0}, {XK_v, XK_V}}, false},
      {"not well formed", {1, 2, {XkbAlphabeticIndex, 0, 0, 0}, {XK_v}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fits_map(xkb_, c.entry), c.fits) << c.name;
}

TEST(LendRecordName, EverySpellingOfOneDisplayNamesOneRecord) {
  struct Case {
    const char* spelled;
    const char* canonical;
  };
  // The screen number is dropped because all screens of a display share one keyboard. The "unix"
  // spellings name the same local display as an empty host, while other hosts are kept. The
  // display number is compared as a number, so ":01" becomes ":1". Text that is not a display
  // name, such as ":1.x", comes back unchanged.
  const Case cases[] = {
      {":1", ":1"},
      {":1.0", ":1"},
      {":1.2", ":1"},
      {"unix:1", ":1"},
      {"unix:1.0", ":1"},
      {"unix/:1", ":1"},
      {":01", ":1"},
      {"localhost:10.0", "localhost:10"},
      {"host.example:0.1", "host.example:0"},
      {"", ""},
      {":x", ":x"},
      {":1.x", ":1.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_display_name(c.spelled), c.canonical) << c.spelled;
  // The name is built from the canonical display, so ".0" is gone, and the colon becomes an
  // underscore.
  EXPECT_EQ(record_file_name(1000, ":1.0"), "zandrel-lent-key-1000-_1");
  EXPECT_EQ(record_file_name(1000, "unix:1"), record_file_name(1000, ":1"));
  // Displays 1 and 10 must not share a record, nor may two different numbers in the first
  // argument.
  EXPECT_NE(record_file_name(1000, ":1"), record_file_name(1000, ":10"));
  EXPECT_NE(record_file_name(1000, ":1"), record_file_name(1001, ":1"));
}

}  // namespace
}  // namespace zandrel::platform::x11
