/*
 * Pins the JSON layer from text to typed value and back: parsing, string repair, writing and field
 * reads. Failures come back as results, and the tables compare their texts word for word, so a
 * reworded message or a shifted column fails here. Key order survives both parsing and writing,
 * which lets a round trip be compared as a plain string. Field reads carry an origin that decides
 * whether an error may quote the value it refused.
 */
#include "base/json.hpp"
#include "base/json_lexer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

namespace zandrel::json {
namespace {

TEST(JsonParse, AcceptsDocumentsAndKeepsKeyOrder) {
  auto v = parse(" {\"b\": 1, \"a\": [true, null, -2, 1.5e2, \"x\\u00e9\\ud83d\\ude00\"]}\n");
  ASSERT_TRUE(v) << v.error().text();
  // "b" comes first in the text but would sort after "a", so this fails if objects are ever held
  // in sorted order.
  EXPECT_EQ(v->begin().key(), "b");
  EXPECT_EQ((*v)["a"][3].get<double>(), 150.0);
  EXPECT_EQ((*v)["a"][4].get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)["a"][2].get<std::int64_t>(), -2);
}

// Columns count from 1, and a line break starts the count again. An input that ends too early is
// reported at the last byte read, so "" gives column 0 and "tru" gives column 3. A duplicate key
// is reported where the repeated key starts, and a number out of range where the number starts.
TEST(JsonParse, RefusesWithPositionedTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":1,\n\"a\":2}", "duplicate field `a` at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::Parse);
  }
}

// An outside answer's text may be repaired instead of refused: a lone surrogate escape and each byte
// that is not UTF-8 become U+FFFD, and what follows is read as what it is. Nothing else about a string
// is let through.
TEST(JsonLexer, TextRepairReplacesOnlyWhatIsNotUnicode) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string read;
    std::size_t replaced;
  } repaired[] = {
      {"\"lone \\ud800 surrogate\"", "lone " + fffd + " surrogate", 1},
      {"\"\\udc00\"", fffd, 1},
      {"\"\\ud800\"", fffd, 1},
      {"\"\\ud800\\u0041\"", fffd + "A", 1},
      {"\"\\ud800\\ud83d\\ude00\"", fffd + "\xF0\x9F\x98\x80", 1},
      {"\"\\ud800\\n\"", fffd + "\n", 1},
      {"\"\xFF\"", fffd, 1},
      {"\"a\xC0\x80" "b\"", "a" + fffd + fffd + "b", 2},
      {"\"\xE2\x82\"", fffd + fffd, 2},
      {"\"\xE2\"", fffd, 1},
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd, 3},
      {"\"fine \\u00e9\xC3\xA9\"", "fine \xC3\xA9\xC3\xA9", 0},
  };
  for (const auto& c : repaired) {
    lexer::TextRepair repair;
    std::size_t pos = 0;
    std::string out;
    const auto read = lexer::read_string(c.text, pos, out, &repair);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(out, c.read) << c.text;
    // The position starts on the opening quote and must end just past the closing one, so the
    // caller can go on reading from there.
    EXPECT_EQ(pos, c.text.size()) << c.text;
    EXPECT_EQ(repair.replaced, c.replaced) << c.text;
  }
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\\uzz00\"", "invalid escape at line 1 column 10"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"open \xFF", "EOF while parsing a string at line 1 column 7"},
  };
  // Repair covers bad Unicode only. Raw control characters, unknown escapes, bad hex digits and a
  // missing closing quote still fail, even after something was already replaced. In the third
  // text, column 10 is the first "z", the first character that is no hex digit.
  for (const auto& c : refused) {
    lexer::TextRepair repair;
    std::size_t pos = 0;
    std::string out;
    const auto read = lexer::read_string(c.text, pos, out, &repair);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
  // Without a repair the same text is refused, as every stored file's is.
  auto strict = parse("{\"text\":\"lone \\ud800 surrogate\"}");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().text(), "unexpected end of hex escape at line 1 column 21");
}

// Only the object at the given path may repeat a key (the last value counts); its neighbours, its
// parents, the objects inside it and objects reached through an array stay strict.
TEST(JsonParse, RepeatedKeysOnlyWhereAllowed) {
  constexpr std::string_view path[] = {"a", "b"};
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"a": {"b": {"x": 1, "x": 2}}})", true},
      {R"({"a": {"b": {"x": 1, "y": 2, "x": 3, "x": 4}, "c": {}}})", true},
      {R"({"a": {"b": {"x": 1}, "b": {}}})", false},
      {R"({"a": {"c": {"x": 1, "x": 2}}})", false},
      {R"({"c": {"b": {"x": 1, "x": 2}}})", false},
      {R"({"b": {"x": 1, "x": 2}})", false},
      {R"({"a": {"b": {"n": {"x": 1, "x": 2}}}})", false},
      {R"({"a": [{"b": {"x": 1, "x": 2}}]})", false},
      {R"({"a": {"b": {}}, "a": {}})", false},
      {R"({"a": {"b": {"a": {"b": {"x": 1, "x": 2}}}}})", false},
  };
  // The path is matched from the root and in full: "b" alone, "c" then "b", or a second "a" then
  // "b" further down do not qualify. Repeating "a" or "b" itself is refused too, because those
  // keys belong to the parents.
  for (const auto& c : cases) {
    auto r = parse_repeats_allowed_at(c.text, path);
    EXPECT_EQ(r.has_value(), c.readable) << c.text;
    if (!c.readable) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find("duplicate field"), std::string::npos) << c.text;
    }
    EXPECT_FALSE(parse(c.text)) << "a plain parse stays strict: " << c.text;
  }
  auto last = parse_repeats_allowed_at(R"({"a": {"b": {"x": 1, "y": 2, "x": 3, "x": 4}}})", path);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["a"]["b"]["x"].get<int>(), 4);
  // The repeats collapse into one entry, so x and y are all that is left.
  EXPECT_EQ((*last)["a"]["b"].size(), 2u);
}

// The deepest accepted nesting is 127 arrays; the 128th level is the one refused.
TEST(JsonParse, NestingLimitIs128) {
  std::string ok_doc = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok_doc));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("recursion limit exceeded"), std::string::npos);
}

// These are the largest unsigned and the smallest signed 64-bit integers. A double holds 53
// significant bits, so reading the first through one would round it to 2^64.
TEST(JsonParse, LargeIntegersStayExact) {
  auto v = parse("[18446744073709551615, -9223372036854775808]");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*v)[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, RefusesARepeatedKeyInALargeObjectAndKeepsTheOrder) {
  // Past a few keys the repeated-key check changes how it looks keys up; both sides must refuse.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += fmt::format("\"k{}\":{},", 39 - i, i);
  // Drops the last comma and leaves the object open, so that each case below can add its own keys
  // and the closing brace.
  text.pop_back();
  auto v = parse(text + "}");
  ASSERT_TRUE(v) << v.error().text();
  int expected = 39;
  for (auto it = v->begin(); it != v->end(); ++it) EXPECT_EQ(it.key(), fmt::format("k{}", expected--));
  EXPECT_EQ((*v)["k0"].get<int>(), 39);
  // The keys run from k39 down to k0, so these three repeat the first, the tenth and the last but
  // one: early and late entries must both be found.
  for (const char* repeated : {"k39", "k30", "k1"}) {
    auto r = parse(text + fmt::format(",\"{}\":0}}", repeated));
    ASSERT_FALSE(r) << repeated;
    EXPECT_TRUE(r.error().text().starts_with(fmt::format("duplicate field `{}`", repeated))) << r.error().text();
  }
  // The same key written with escapes is the same key.
  auto escaped = parse(text + ",\"k\\u0033\\u0030\":0}");
  ASSERT_FALSE(escaped);
  EXPECT_TRUE(escaped.error().text().starts_with("duplicate field `k30`")) << escaped.error().text();
  // These escapes spell k40 and k41, which are new, so the decoded key is what counts and the text
  // must parse.
  EXPECT_TRUE(parse(text + ",\"k\\u00340\":0,\"k\\u00341\":0}"));
}

TEST(JsonWrite, PrettyAndCompactForms) {
  Writer pretty(Style::Pretty);
  pretty.begin_object().key("b").i64(1).key("a").begin_array().boolean(true).null().end_array();
  // Empty containers stay on one line as {} and [], even in the pretty form.
  pretty.key("e").begin_object().end_object().key("f").begin_array().end_array().end_object();
  EXPECT_EQ(pretty.str(), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ],\n  \"e\": {},\n  \"f\": []\n}");

  Writer compact;
  compact.begin_object().key("b").i64(1).key("a").begin_array().boolean(true).null().end_array().end_object();
  EXPECT_EQ(compact.str(), "{\"b\":1,\"a\":[true,null]}");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  std::string out;
  // The quotes around the text are added by the call. DEL, the slash and UTF-8 bytes pass through
  // unescaped.
  append_escaped(out, std::string("q\"b\\n\n\t\x01\x1f\x7f/\xC3\xA9", 13));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\t\\u0001\\u001f\x7f/\xC3\xA9\"");
}

TEST(JsonWrite, ShortestFloats) {
  struct Case {
    double v;
    const char* text;
  } f64_cases[] = {
      {1.0, "1.0"},        {0.1, "0.1"},       {-2.5, "-2.5"},   {1e16, "1e16"},
      {1e15, "1000000000000000.0"},             {123456.789, "123456.789"},
      {0.0001, "0.0001"},  {0.00001, "0.00001"}, {1e-6, "1e-6"},  {1.5e-7, "1.5e-7"}, {1.2345678901234568e20, "1.2345678901234568e20"},
      {0.0, "0.0"},
  };
  // Whole values keep ".0", so they still read as floating point. Positional form holds up to 1e15
  // and down to 0.00001; 1e16 and 1e-6 take an exponent.
  for (const auto& c : f64_cases) EXPECT_EQ(format_f64(c.v), c.text) << c.text;
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  // A float needs its own shortest form: 0.1f widened to double would print as
  // 0.10000000149011612. The switch to an exponent differs as well, as 1e-6f stays positional
  // here.
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(1.0f), "1.0");
  EXPECT_EQ(format_f32(0.85f), "0.85");
  EXPECT_EQ(format_f32(1e13f), "1e13");
  EXPECT_EQ(format_f32(1e-6f), "0.000001");
  EXPECT_EQ(format_f32(1e-7f), "1e-7");
}

TEST(JsonWrite, RoundTripsParsedValues) {
  const std::string text = "{\"z\":[1,-1,0.5,\"s\"],\"a\":{\"k\":null}}";
  auto v = parse(text);
  ASSERT_TRUE(v);
  // The input is already in compact form with "z" before "a", so equality also proves that order
  // and number texts are kept.
  EXPECT_EQ(to_string(*v), text);
}

TEST(JsonFields, TypedReadsWithReadableErrors) {
  auto v = parse(R"({"s":"x","n":null,"b":true,"i":-3,"u":7,"f":1.5})");
  ASSERT_TRUE(v);
  auto f = Fields::of(*v);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->string("s"), "x");
  // An optional read treats null and an absent key alike; a required read tells them apart, as the
  // two errors below show.
  EXPECT_FALSE(f->opt_string("n")->has_value());
  EXPECT_FALSE(f->opt_string("absent")->has_value());
  EXPECT_EQ(f->string("missing").error().text(), "missing field `missing`");
  EXPECT_EQ(f->string("n").error().text(), "invalid type: null, expected a string");
  EXPECT_EQ(f->boolean("s").error().text(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(f->u64("i").error().text(), "invalid value: integer `-3`, expected u64");
  // Numbers convert where the value fits: 7 reads as signed and -3 as a double, but -3 is refused
  // as u64.
  EXPECT_EQ(*f->i64("u"), 7);
  EXPECT_EQ(*f->f64("i"), -3.0);
  EXPECT_EQ(Fields::of(Value::array()).error().text(), "invalid type: sequence, expected a map");
}

TEST(JsonFields, StoredFileErrorsNameTheFieldAndKindButNeverTheValue) {
  auto v = parse(R"({"s":"secret words","b":true,"i":-3,"f":1.5,"big":1e39,"a":[]})");
  ASSERT_TRUE(v);
  auto f = Fields::of(*v, "a map", Origin::StoredFile);
  ASSERT_TRUE(f);
  // A read that succeeds gives "<read>", which matches no expected text, so an accepted bad value
  // fails the comparison.
  auto error_of = [](const auto& r) { return r ? std::string("<read>") : r.error().text(); };
  const std::pair<std::string, std::string> cases[] = {
      {error_of(f->boolean("s")), "invalid type: string of 12 bytes, expected a boolean at field `s`"},
      {error_of(f->string("b")), "invalid type: boolean, expected a string at field `b`"},
      {error_of(f->u64("i")), "invalid value: integer, expected u64 at field `i`"},
      {error_of(f->opt_u64("f")), "invalid type: floating point, expected u64 at field `f`"},
      {error_of(f->f32("big")), "invalid value: floating point, expected f32 at field `big`"},
      {error_of(f->object("a")), "invalid type: sequence, expected a map at field `a`"},
      {error_of(f->string("m")), "missing field `m`"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
  // Here the value itself is refused before any field is read, so the text names no field, only
  // kind and length.
  EXPECT_EQ(Fields::of(Value("secret"), "struct X", Origin::StoredFile).error().text(),
            "invalid type: string of 6 bytes, expected struct X");
  EXPECT_EQ(unknown_variant("secret", "`a` or `b`", Origin::StoredFile).text(),
            "unknown variant (string of 6 bytes), expected `a` or `b`");
  // Command arguments keep the exact texts.
  auto args = Fields::of(*v);
  EXPECT_EQ(args->f32("big").error().text(), "invalid value: floating point `1e39`, expected f32");
  EXPECT_EQ(unknown_variant("x", "`a`", Origin::Argument).text(), "unknown variant `x`, expected `a`");
}

// The range is judged after rounding to the nearest float. The limit is therefore the halfway
// point between the largest float and 2^128, and not the largest float itself.
TEST(JsonFloat, NarrowsToF32OnlyWithinRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Case {
    double in;
    std::optional<float> out;
  } cases[] = {
      {0.5, 0.5f},
      {-0.0, -0.0f},
      {1e-50, 0.0f},                 // underflow rounds to zero, which is in range
      {kMax, kMax},
      {3.4028235e38, kMax},          // the largest f32 as the writer prints it
      {-3.4028235e38, -kMax},
      {0x1.fffffefffffffp127, kMax},  // just below the halfway point to 2^128
      {0x1.ffffffp127, std::nullopt},  // halfway rounds to infinity
      {1e39, std::nullopt},
      {-1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = narrow_f32(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(*got, *c.out) << c.in;
      // -0.0 equals 0.0 in a comparison, so only the sign bit shows that a negative zero was kept.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.out)) << c.in;
    }
  }
  // Unlike narrowing, this always yields a number: NaN becomes 0, and the infinities become the
  // largest float of the same sign.
  EXPECT_EQ(finite_f32(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(finite_f32(std::numeric_limits<float>::infinity()), kMax);
  EXPECT_EQ(finite_f32(-std::numeric_limits<float>::infinity()), -kMax);
  EXPECT_EQ(finite_f32(0.25f), 0.25f);
  // The printed 3.4028235e38 is slightly above the exact maximum when read as a double, so a plain
  // "not above the maximum" check would refuse the writer's own output.
  EXPECT_EQ(*narrow_f32(*as_f64(*parse(format_f32(kMax)))), kMax);
}

}  // namespace
}  // namespace zandrel::json
