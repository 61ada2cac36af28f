// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Which texts are UTF-8: the test that decides, on Windows, whether a path
// is read as UTF-8 or in the ANSI code page. Every boundary of RFC 3629 from
// both sides, and the same folder name in both encodings.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {
namespace {

TEST(Utf8, TellsUtf8FromOtherEncodings) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "C:\\reports\\report#1.pdf", true},
      {"Résultats in UTF-8", "C:\\R\xC3\xA9sultats\\", true},
      {"Résultats in Windows-1252", "C:\\R\xE9sultats\\", false},
      {"Ã© in Windows-1252 reads as é", "\xC3\xA9", true},
      {"a NUL byte inside", std::string("a\0b", 3), true},
      {"U+0080, the first two-byte letter", "\xC2\x80", true},
      {"U+07FF, the last", "\xDF\xBF", true},
      {"U+0800, the first of three bytes", "\xE0\xA0\x80", true},
      {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", true},
      {"U+E000, just above them", "\xEE\x80\x80", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"U+10000, the first of four bytes", "\xF0\x90\x80\x80", true},
      {"U+10FFFF, the last letter there is", "\xF4\x8F\xBF\xBF", true},
      {"Chinese", "\xE6\xA3\x80\xE6\x9F\xBB", true},
      {"a continuation byte alone", "\x80", false},
      {"a lead byte alone", "R\xC3", false},
      {"a lead byte before ASCII", "\xC3\x41", false},
      {"three bytes cut after two", "\xE6\xA3", false},
      {"four bytes cut after three", "\xF0\x90\x80", false},
      {"overlong '/' in two bytes", "\xC0\xAF", false},
      {"overlong U+007F", "\xC1\xBF", false},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false},
      {"the surrogate U+D800", "\xED\xA0\x80", false},
      {"the surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"U+110000, past the last letter", "\xF4\x90\x80\x80", false},
      {"F5, a lead byte no letter has", "\xF5\x80\x80\x80", false},
      {"FF", "\xFF", false},
      {"a second byte that is not a continuation", "\xE6\x41\x80", false},
      {"a third byte that is not a continuation", "\xE6\xA3\xC3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isUtf8(c.text), c.utf8);
  }
}

}  // namespace
}  // namespace tandrel
