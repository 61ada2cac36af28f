// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The Base64 codec: RFC 4648 vectors, the decoder's leniency, the strict
// decoder's verdict on whole and damaged texts, and agreement with OpenSSL's
// encoder and decoder over random byte strings.
#include "reports/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace tandrel {
namespace {

std::string encode(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned>(bytes.size()));
}

std::string opensslEncode(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

TEST(Base64Encode, Rfc4648) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"a", "YQ=="},         {"ab", "YWI="},
      {"abc", "YWJj"},  {"abcd", "YWJjZA=="},  {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},          {"\xff\xff\xff\xfb\xef\xbe", "////++++"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encode(bytes), text) << text;
}

TEST(Base64Decode, StopsAtPadOrForeignCharacterAndSkipsWhitespace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YQ==", "a"},
      {"Y", ""},
      {"YWJjZA", "abcd"},
      {"YWJjZ", "abc"},
      {"YW=Jj", "a"},
      {"YR", "a"},  // the low bits of the last character are dropped unexamined
      {"////++++", "\xff\xff\xff\xfb\xef\xbe"},
      // Line breaks, blanks and tabs are skipped, even inside a group.
      {"YWJj\nYWJj", "abcabc"},
      {"YWJj\r\nYWJj\r\n", "abcabc"},
      {" Y W\tJ j ", "abc"},
      {"YW\r\nI=\r\nYWJj", "ab"},
      // Anything else ends the decoding there.
      {"YWJj*YWJj", "abc"},
      {"YWJj-_", "abc"},  // the URL-safe alphabet is not read
      {std::string("YWJj\0YWJj", 9), "abc"},
      {"YWJj\vYWJj", "abc"},
      {"YWJj\xc3\x84YWJj", "abc"},
      {"YWJjYW.Jj", "abca"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

// The strict decoder into a block of exactly the room it asks for: whether
// the text was whole, and the bytes written.
std::pair<bool, std::string> decodeWhole(const std::string& text) {
  std::vector<char> out(Base64DecodedCapacity(text.size()));
  size_t length = 0;
  bool whole = Base64DecodeWholeTo(text, out.data(), &length);
  EXPECT_LE(length, out.size());
  return {whole, std::string(out.data(), length)};
}

TEST(Base64DecodeWholeTo, TellsWholeTextsFromDamagedOnes) {
  struct WholeCase {
    std::string text;
    bool whole;
    std::string bytes;  // what the lenient decoder gives too
  };
  const std::vector<WholeCase> cases = {
      {"", true, ""},
      {"YWJj", true, "abc"},
      {"YWJjZA==", true, "abcd"},
      {"YWJjZGU=", true, "abcde"},
      {"YWJjZA", true, "abcd"},  // padding left out
      {"YWJjZGU", true, "abcde"},
      {"////++++", true, "\xff\xff\xff\xfb\xef\xbe"},
      {"YWJj\r\nYWJj\r\n", true, "abcabc"},
      {" Y W\tJ j ", true, "abc"},
      {"YWJjZA==\r\n", true, "abcd"},
      {"YWJjZA=\r\n=", true, "abcd"},  // blanks between the "="
      {"YWJjZA \n==", true, "abcd"},   // and before them
      // A stray character before the padding, in every place of a group and
      // past the first eight characters that are decoded two groups at a time.
      {"*YWJj", false, ""},
      {"Y*WJj", false, ""},
      {"YW*Jj", false, "a"},
      {"YWJ*j", false, "ab"},
      {"YWJjYWJjYW*JjYWJj", false, "abcabca"},
      {"YWJjYWJjYWJj*", false, "abcabcabc"},
      {"YWJj-_", false, "abc"},  // the URL-safe alphabet is not read
      {std::string("YWJj\0YWJj", 9), false, "abc"},
      {"YWJj\vYWJj", false, "abc"},
      {"YWJj\xc3\x84YWJj", false, "abc"},
      // Anything but "=" and blanks after the first "=".
      {"YW=Jj", false, "a"},
      {"YWI=YWJj", false, "ab"},
      {"YQ==x", false, "a"},
      {"YQ==\r\n.", false, "a"},
      // More than two "=", or "=" that do not complete the group of four.
      {"YQ===", false, "a"},
      {"YWI==", false, "ab"},
      {"YQ=", false, "a"},
      {"YWJj=", false, "abc"},
      {"YWJj==", false, "abc"},
      {"=", false, ""},
      {"====", false, ""},
      // A single character left over.
      {"Y", false, ""},
      {"YWJjY", false, "abc"},
      {"YWJjY=", false, "abc"},
      {"YWJjY===", false, "abc"},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(decodeWhole(c.text), std::make_pair(c.whole, c.bytes));
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

TEST(Base64DecodeWholeTo, AnyStrayByteInAnEncodedTextIsDamage) {
  std::mt19937 random(20240611);
  for (size_t length = 0; length <= 40; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string text = encode(bytes);
    ASSERT_EQ(decodeWhole(text), std::make_pair(true, bytes)) << text;
    for (size_t at = 0; at <= text.size(); ++at) {
      for (char stray : {'*', '\0', '-'}) {
        std::string damaged = text;
        damaged.insert(at, 1, stray);
        ASSERT_FALSE(decodeWhole(damaged).first) << testing::PrintToString(damaged);
      }
    }
  }
}

TEST(Base64, AgreesWithOpenSslAndRoundTrips) {
  std::mt19937 random(20240604);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1021, 4096, 65535, 65536, 65537, 1000003}) lengths.push_back(n);
  for (size_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string text = encode(bytes);
    ASSERT_EQ(text, opensslEncode(bytes)) << length;
    ASSERT_EQ(Base64Decode(text), bytes) << length;
    // The same text folded into lines of 76 characters, as mail and some
    // servers send it.
    std::string folded;
    for (size_t at = 0; at < text.size(); at += 76) folded += text.substr(at, 76) + "\r\n";
    ASSERT_EQ(Base64Decode(folded), bytes) << length;
    ASSERT_EQ(decodeWhole(text), std::make_pair(true, bytes)) << length;
    ASSERT_EQ(decodeWhole(folded), std::make_pair(true, bytes)) << length;
  }
}

}  // namespace
}  // namespace tandrel
