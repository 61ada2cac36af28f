// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One row of the summary table that scripts/bench.sh prints after every
// benchmark has run: what was measured, its figure, the reference measured in
// the same run, the ratio of the two and the goal for that ratio. The row is
// a tab-separated line starting with "TABLE", which the script collects.
// tableRow() is for figures where less is better (time, memory), with the
// goal an upper bound of the ratio; tableRowAtLeast() for figures where more
// is better, with the goal a lower bound; tableRowInfo() for a figure shown
// beside a reference without a goal; tableRowPaired() for a goal judged on
// the median of many alternately measured pairs.
#ifndef TANDREL_BENCH_BENCH_TABLE_H_
#define TANDREL_BENCH_BENCH_TABLE_H_

#include <algorithm>
#include <cstdio>
#include <vector>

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

// A goal row resting on pairs measured alternately: figures[i] and
// references[i] were taken one right after the other (the order turning from
// pair to pair), so that a burst of other work on the machine falls on both
// halves of a pair rather than on one side of the comparison. The ratio is
// the median of the pairs' ratios, and the goal is judged on it; beside it
// the middle half of the ratios (the spread a reader needs to trust the row)
// and how many pairs there were. The figure and reference shown are each
// side's median. `atLeast`: more is better, the goal a lower bound.
inline void tableRowPaired(const char* what, const std::vector<double>& figures, const char* unit,
                           const char* reference, const std::vector<double>& references,
                           double goal, bool atLeast = false) {
  std::vector<double> ratios;
  for (size_t i = 0; i < figures.size() && i < references.size(); ++i) {
    if (figures[i] > 0 && references[i] > 0) ratios.push_back(figures[i] / references[i]);
  }
  const char* bound = atLeast ? ">=" : "<=";
  if (ratios.empty()) {
    std::printf("TABLE\t%s\tnot measured\t%s\t-\t%s %.2f\n", what, reference, bound, goal);
    std::fflush(stdout);
    return;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const double low = sorted[(sorted.size() - 1) / 4];
  const double high = sorted[(sorted.size() - 1) * 3 / 4 + ((sorted.size() - 1) * 3 % 4 != 0)];
  const double ratio = median(ratios);
  const bool met = atLeast ? ratio >= goal : ratio <= goal;
  std::printf(
      "TABLE\t%s\t%.6g %s\t%s: %.6g %s\t%.2f\t%s %.2f %s (%zu pairs, middle half %.2f .. %.2f)\n",
      what, median(figures), unit, reference, median(references), unit, ratio, bound, goal,
      met ? "met" : "MISSED", ratios.size(), low, high);
  std::fflush(stdout);
}

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_BENCH_TABLE_H_
