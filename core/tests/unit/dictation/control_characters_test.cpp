/*
 * Pins how strip_control_characters makes a text fit for pasting. Bytes that are not UTF-8 become
 * U+FFFD, line breaks of every kind tested become line feeds, and the remaining controls and the
 * bidi embeddings, overrides and isolates are dropped. The order of these steps is part of the
 * contract, and several rows fail if a removal happens before the bytes or the line breaks around
 * it have been judged.
 */
#include "dictation/control_characters.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace zandrel::dictation {
namespace {

// The rows mark the edges of the removed ranges: U+0080 to U+009F, U+202A to U+202E and U+2066 to
// U+2069 go, while U+200E, U+200F, U+2027, U+202F, U+2065 and U+206A stay. Of the bracketed paste
// end only the ESC goes; the rest is then ordinary text.
TEST(ControlCharacters, OnlyControlsAndBidiOverridesAreRemoved) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x7fb" would
  // be one escape. The C0 row passes its length of 7 because its first byte is NUL, where a plain
  // C string would end.
  const struct {
    const char* what;
    std::string text;
    std::string kept;
  } cases[] = {
      {"plain text, line feeds and tabs", "one\ntwo\tthree", "one\ntwo\tthree"},
      {"the end of a bracketed paste", "a\x1b[201~b", "a[201~b"},
      {"every other C0 control", std::string("\x00\x01\x07\x08\x0e\x1b\x1f", 7) + "x", "x"},
      {"DEL", "a\x7f" "b", "ab"},
      {"C1 controls, CSI among them", "a\xc2\x80" "b\xc2\x9b" "c\xc2\x9f" "d", "abcd"},
      {"just past C1: a no-break space stays", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"bidi embeddings and overrides",
       "\xe2\x80\xaa" "1\xe2\x80\xab" "2\xe2\x80\xac" "3\xe2\x80\xad" "4\xe2\x80\xae" "5", "12345"},
      {"bidi isolates", "\xe2\x81\xa6" "1\xe2\x81\xa7" "2\xe2\x81\xa8" "3\xe2\x81\xa9" "4", "1234"},
      {"the marks and their neighbours stay",
       "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xe2\x80\xa7" "c\xe2\x80\xaf" "d\xe2\x81\xa5" "e\xe2\x81\xaa",
       "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xe2\x80\xa7" "c\xe2\x80\xaf" "d\xe2\x81\xa5" "e\xe2\x81\xaa"},
      {"right-to-left text and emoji", "שלום 😀 مرحبا", "שלום 😀 مرحبا"},
      {"nothing but controls", "\x1b\x07\x08", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_characters(c.text), c.kept) << c.what;
}

// A line break of any kind keeps the words on either side apart: it becomes the line feed a pasted text
// uses, never nothing.
TEST(ControlCharacters, LineBreaksBecomeLineFeeds) {
  // CR and LF count as one break only when they are neighbours in the input. CR CR LF is therefore
  // a lone CR plus a pair, two line feeds, and an ESC between CR and LF also leaves two. U+0085
  // lies in the C1 range but is a line break, so it must be handled before that range is removed.
  const struct {
    const char* what;
    std::string text;
    std::string kept;
  } cases[] = {
      {"a lone carriage return", "done\rX", "done\nX"},
      {"CR LF is one line feed", "one\r\ntwo", "one\ntwo"},
      {"LF CR is two", "one\n\rtwo", "one\n\ntwo"},
      {"CR CR LF", "one\r\r\ntwo", "one\n\ntwo"},
      {"a CR at the very end", "end\r", "end\n"},
      {"vertical tab and form feed", "a\x0b" "b\x0c" "c", "a\nb\nc"},
      {"next line (U+0085)", "done\xc2\x85X", "done\nX"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\nb\nc"},
      {"a removed control between CR and LF", "a\r\x1b\nb", "a\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_characters(c.text), c.kept) << c.what;
}

// Bytes that are not UTF-8 are taken one at a time as U+FFFD before anything is removed, so what is
// removed can never bring two of them together into a character of its own.
TEST(ControlCharacters, InvalidBytesAreReplacedBeforeAnythingIsRemoved) {
  const std::string fffd = "\xef\xbf\xbd";
  // In the first row E2, 80 and AE each become U+FFFD and the ESC between them is dropped. Were
  // the ESC dropped first, E2 80 AE would join into U+202E, the very override that has to go.
  const struct {
    const char* what;
    std::string text;
    std::string kept;
  } cases[] = {
      {"an override split by an ESC", "a\xe2\x1b\x80\xae" "b", "a" + fffd + fffd + fffd + "b"},
      {"an override split by a C1 control", "\xe2\xc2\x9b\x80\xae", fffd + fffd + fffd},
      {"a C1 CSI split by DEL", "\xc2\x7f\x9b", fffd + fffd},
      {"stray bytes", "a\xff\xc2" "b", "a" + fffd + fffd + "b"},
      {"a truncated character at the end", "ok\xe2\x80", "ok" + fffd + fffd},
      {"an encoded surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"a valid override next to a stray byte is still removed", "\xff\xe2\x80\xae", fffd},
  };
  for (const auto& c : cases) {
    const std::string cleaned = strip_control_characters(c.text);
    EXPECT_EQ(cleaned, c.kept) << c.what;
    EXPECT_TRUE(utf8::is_valid(cleaned)) << c.what;
    // This holds because the replacements, U+FFFD and the line feed, are themselves kept by a
    // second pass.
    EXPECT_EQ(strip_control_characters(cleaned), cleaned) << c.what << ": cleaning twice changes nothing";
  }
}

}  // namespace
}  // namespace zandrel::dictation
