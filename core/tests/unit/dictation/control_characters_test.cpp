#include "dictation/control_characters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zandrel::dictation {
namespace {

TEST(ControlCharacters, OnlyControlsAndBidiOverridesAreRemoved) {
  const struct {
    const char* what;
    std::string text;
    std::string kept;
  } cases[] = {
      {"plain text, line feeds and tabs", "one\ntwo\tthree", "one\ntwo\tthree"},
      {"the end of a bracketed paste", "a\x1b[201~b", "a[201~b"},
      {"every other C0 control, CR included", std::string("\x00\x01\x07\x08\x0b\x0c\x0d\x1f", 8) + "x", "x"},
      {"DEL", "a\x7f" "b", "ab"},
      {"C1 controls, CSI among them", "a\xc2\x80" "b\xc2\x9b" "c\xc2\x9f" "d", "abcd"},
      {"just past C1: a no-break space stays", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"bidi embeddings and overrides",
       "\xe2\x80\xaa" "1\xe2\x80\xab" "2\xe2\x80\xac" "3\xe2\x80\xad" "4\xe2\x80\xae" "5", "12345"},
      {"bidi isolates", "\xe2\x81\xa6" "1\xe2\x81\xa7" "2\xe2\x81\xa8" "3\xe2\x81\xa9" "4", "1234"},
      {"the marks and their neighbours stay",
       "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xe2\x80\xa9" "c\xe2\x80\xaf" "d\xe2\x81\xa5" "e\xe2\x81\xaa",
       "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xe2\x80\xa9" "c\xe2\x80\xaf" "d\xe2\x81\xa5" "e\xe2\x81\xaa"},
      {"right-to-left text and emoji", "שלום 😀 مرحبا", "שלום 😀 مرحبا"},
      {"bytes that are not UTF-8 are left as they came", "a\xff\xc2" "b", "a\xff\xc2" "b"},
      {"nothing but controls", "\x1b\x07\x08", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_characters(c.text), c.kept) << c.what;
}

}  // namespace
}  // namespace zandrel::dictation
