// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "requests/percent_encode.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// Only ASCII letters and digits pass. Even "-._~" is encoded, with uppercase hex, as are the zero
// byte and bytes from 0x7f up.
TEST(PercentEncode, OnlyLettersAndDigitsPass) {
  EXPECT_EQ(percentEncode(""), "");
  EXPECT_EQ(percentEncode("AZaz09"), "AZaz09");
  EXPECT_EQ(percentEncode("-._~ +&=%/"), "%2D%2E%5F%7E%20%2B%26%3D%25%2F");
  EXPECT_EQ(percentEncode(std::string("\0\x7f\x80\xff", 4)), "%00%7F%80%FF");
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string encoded = percentEncode(all);
  // Of the 256 byte values, 62 stay one byte and the other 194 take three each: 62 + 582 = 644.
  EXPECT_EQ(encoded.size(), 62u + 3u * (256u - 62u));
}

// Exactly the five markup characters are replaced, and digits pass unchanged.
TEST(XmlEscape, TheFiveMarkupCharacters) {
  EXPECT_EQ(xmlEscape("2612160001"), "2612160001");
  EXPECT_EQ(xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
}

}  // namespace
}  // namespace tandrel
