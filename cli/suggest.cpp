// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "suggest.h"

#include <algorithm>

namespace tandrel::cli {
namespace {

// Optimal string alignment distance: Levenshtein plus the swap of two
// neighbouring characters, the commonest slip of the fingers ("pendnig").
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; row 0
  // and column 0 are the cost of inserting or deleting everything.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      // A swap of two neighbours costs one edit from the cell two steps back, so "pendnig" is one
      // edit from "pending", not two.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string closestMatch(const std::string& typed, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    size_t distance = editDistance(typed, candidate);
    // Examples: "host" (4) allows 5/3 = 1 edit, "timeout" (7) allows 2, "password-file" (13)
    // allows 4.
    size_t allowed = std::max<size_t>(1, (candidate.size() + 1) / 3);
    // The strict "<" keeps the earlier candidate on a tie; bestDistance is only read once `best`
    // is set.
    if (distance <= allowed && (best.empty() || distance < bestDistance)) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string didYouMean(const std::string& typed, const std::vector<std::string>& candidates) {
  std::string match = closestMatch(typed, candidates);
  // The text is meant to be appended straight to an error message, hence the leading "; ".
  return match.empty() ? "" : "; did you mean " + match + "?";
}

}  // namespace tandrel::cli
