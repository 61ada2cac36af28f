// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// "Did you mean ...?" for a mistyped command, option, catalogue or key.
#ifndef TANDREL_CLI_SUGGEST_H_
#define TANDREL_CLI_SUGGEST_H_

#include <string>
#include <vector>

namespace tandrel::cli {

// The candidate nearest to `typed` by edit distance (a character inserted,
// deleted or replaced, or two neighbours swapped, each counting one), or ""
// when none is near enough to be what was meant: one edit for every three
// characters of the candidate, rounded to the nearest, and always at least
// one. On a tie the earlier candidate wins.
std::string closestMatch(const std::string& typed, const std::vector<std::string>& candidates);

// "; did you mean NAME?" for closestMatch's answer, or "" when there is none.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_SUGGEST_H_
