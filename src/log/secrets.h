// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Secrets kept out of texts for people. A failure text may quote what a
// service or a proxy said, and servers echo what they were sent: a login
// form with its percent-encoded password, a Proxy-Authorization header with
// its Base64 credentials. Each secret is therefore hidden in every form in
// which the library sends it (the caller names the forms), before the text
// reaches a failure, a console line, a log handler or the log file.
//
// Pure function; safe from any thread.
#ifndef TANDREL_LOG_SECRETS_H_
#define TANDREL_LOG_SECRETS_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel {

// What stands in a text where a secret was.
inline constexpr std::string_view kHiddenSecret = "[hidden]";

// Secrets shorter than this are hidden only where they stand as a word of
// their own. A password such as "a" or "lab" also occurs inside ordinary
// words ("answered", "lab01"): hiding it there would wreck the text and, by
// the pattern of what is hidden, spell the password out.
constexpr size_t kSecretWordBytes = 8;

// `text` with every occurrence of each non-empty secret replaced by
// "[hidden]", the longest secret first where two could match. A secret of at
// least kSecretWordBytes bytes is hidden wherever it stands; a shorter one
// only where neither neighbour continues a word with it: a letter, digit or
// non-ASCII byte next to a letter, digit or non-ASCII byte at the secret's
// edge continues it, but the last digit of a percent escape ("%3D") does not.
//
// Stops once the result holds `limit` bytes or more (a secret that begins
// before that point is still hidden whole, however far it reaches); *cut,
// when given, tells whether some of `text` was left out.
std::string hideSecrets(std::string_view text, std::initializer_list<std::string_view> secrets,
                        size_t limit = std::string::npos, bool* cut = nullptr);

}  // namespace tandrel

#endif  // TANDREL_LOG_SECRETS_H_
