// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Result reports as PDF files, drawn with libharu. A report covers an order
// and some of its results: all of them for the order's report, one for each
// per-test report. Safe from any thread (each call has its own document).
#ifndef TANDREL_SERVICE_REPORT_PDF_H_
#define TANDREL_SERVICE_REPORT_PDF_H_

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "store.h"

namespace labservice {

struct ReportOptions {
  bool logo = false;  // the laboratory's mark in the header
  bool seal = false;  // a "validated" stamp in the footer
};

// The PDF file's bytes, or nullopt when libharu reports an error.
std::optional<std::string> renderReport(const Order& order, const std::vector<Result>& results,
                                        const ReportOptions& options, std::time_t printed);

}  // namespace labservice

#endif  // TANDREL_SERVICE_REPORT_PDF_H_
