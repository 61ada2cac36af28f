// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One row of the summary table that scripts/bench.sh prints after every
// benchmark has run: what was measured, its figure, the reference measured in
// the same run, the ratio of the two and the goal for that ratio. The row is
// a tab-separated line starting with "TABLE", which the script collects.
// tableRow() is for figures where less is better (time, memory), with the
// goal an upper bound of the ratio; tableRowAtLeast() for figures where more
// is better, with the goal a lower bound; tableRowInfo() for a figure shown
// beside a reference without a goal.
#ifndef TANDREL_BENCH_BENCH_TABLE_H_
#define TANDREL_BENCH_BENCH_TABLE_H_

#include <cstdio>

namespace tandrel::bench {

inline void tableRow(const char* what, double figure, const char* unit, const char* reference,
                     double referenceFigure, double goal) {
  if (figure <= 0 || referenceFigure <= 0) {
    std::printf("TABLE\t%s\tnot measured\t%s\t-\t<= %.2f\n", what, reference, goal);
    std::fflush(stdout);
    return;
  }
  double ratio = figure / referenceFigure;
  std::printf("TABLE\t%s\t%.3f %s\t%s: %.3f %s\t%.2f\t<= %.2f %s\n", what, figure, unit, reference,
              referenceFigure, unit, ratio, goal, ratio <= goal ? "met" : "MISSED");
  std::fflush(stdout);
}

// The same for a figure where more is better (requests per second): the
// ratio is still figure / reference, and the goal is met at or above it.
inline void tableRowAtLeast(const char* what, double figure, const char* unit,
                            const char* reference, double referenceFigure, double goal) {
  if (figure <= 0 || referenceFigure <= 0) {
    std::printf("TABLE\t%s\tnot measured\t%s\t-\t>= %.2f\n", what, reference, goal);
    std::fflush(stdout);
    return;
  }
  double ratio = figure / referenceFigure;
  std::printf("TABLE\t%s\t%.0f %s\t%s: %.0f %s\t%.2f\t>= %.2f %s\n", what, figure, unit, reference,
              referenceFigure, unit, ratio, goal, ratio >= goal ? "met" : "MISSED");
  std::fflush(stdout);
}

// A figure beside its reference for information: the ratio, no goal.
inline void tableRowInfo(const char* what, double figure, const char* unit, const char* reference,
                         double referenceFigure) {
  if (figure < 0 || referenceFigure <= 0) {
    std::printf("TABLE\t%s\tnot measured\t%s\t-\t(information)\n", what, reference);
    std::fflush(stdout);
    return;
  }
  std::printf("TABLE\t%s\t%.6g %s\t%s: %.6g %s\t%.2f\t(information)\n", what, figure, unit,
              reference, referenceFigure, unit, figure / referenceFigure);
  std::fflush(stdout);
}

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_BENCH_TABLE_H_
