// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Secrets hidden in texts for people: where a secret counts as found, and
// that a cut never leaves part of one behind.
#include "log/secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tandrel {
namespace {

TEST(HideSecrets, WhereASecretCountsAsFound) {
  struct Case {
    const char* name;
    std::string text;
    std::string secret;
    std::string expected;
  } cases[] = {
      {"a long secret anywhere", "xTroubadoursy Troubadours", "Troubadours", "x[hidden]y [hidden]"},
      {"a short one as a word of its own", "login=lab01&password=a (a)", "a",
       "login=lab01&password=[hidden] ([hidden])"},
      {"a short one at both ends", "a", "a", "[hidden]"},
      {"a short one inside words stays", "answered lab01 data", "a", "answered lab01 data"},
      {"a short one after a percent escape", "next%3Da%26b", "a", "next%3D[hidden]%26b"},
      {"not after a percent sign without an escape", "%3xa", "a", "%3xa"},
      {"a short one of punctuation anywhere", "k=v&k==v", "==", "k=v&k[hidden]v"},
      {"a short one beside bytes beyond ASCII stays", "\xc3\xa4pw\xc3\xa4 pw", "pw",
       "\xc3\xa4pw\xc3\xa4 [hidden]"},
      {"an empty secret hides nothing", "text", "", "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hideSecrets(c.text, {c.secret}), c.expected);
  }
}

TEST(HideSecrets, TheLongestFormFirst) {
  // The password as typed begins its encoded form: the encoded form goes
  // whole, leaving no "25" behind.
  EXPECT_EQ(hideSecrets("pw=ab%25 ab%", {"ab%", "ab%25"}), "pw=[hidden] [hidden]");
}

TEST(HideSecrets, ACutNeverLeavesPartOfASecret) {
  const std::string secret = "0123456789abcdefghijklmnopqrstuv";
  for (size_t at = 0; at <= 12; ++at) {
    SCOPED_TRACE(at);
    const std::string text = std::string(at, '-') + secret + "-tail";
    bool cut = false;
    std::string hidden = hideSecrets(text, {secret}, 10, &cut);
    // Whatever the limit, the secret is hidden whole or not reached at all.
    EXPECT_EQ(hidden.find("0123"), std::string::npos) << hidden;
    std::string expected = std::string(std::min<size_t>(at, 10), '-');
    if (at < 10) expected += "[hidden]" + std::string("-tail").substr(0, at < 2 ? 2 - at : 0);
    EXPECT_EQ(hidden, expected);
    EXPECT_TRUE(cut);
  }
  bool cut = true;
  EXPECT_EQ(hideSecrets("short", {secret}, 10, &cut), "short");
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace tandrel
