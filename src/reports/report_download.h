// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Report downloads: the request each one sends, and how the outcome of its
// exchange becomes files, console lines and a result. The session operations
// (PrivateVexal::GetPrintResult, GetPrintResultQuiet, GetPrintResultAll) only
// build the request and hand the outcome over, so every outcome can be
// mapped and tested on its own.
//
// Runs on the calling thread; files are written by it.
#ifndef TANDREL_REPORTS_REPORT_DOWNLOAD_H_
#define TANDREL_REPORTS_REPORT_DOWNLOAD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/exchange.h"

namespace tandrel {

// The quiet single download and the all-reports download put at most this
// many bytes of the report id into their request.
constexpr size_t kSentIdBytes = 10;

// GET /print.php?action=<action>&id=<reportId, percent-encoded>&logo&seal
Request reportRequest(std::string_view action, std::string_view reportId);

// Writes the body of a status-200 answer as the file `path`. Returns 0, the
// reader's code, ERROR_COMMUNICATION or the system's error number of the
// failed write. An answer with nothing to write (no body, or a body dropped
// because it named no Content-Type) holds no report: ERROR_COMMUNICATION,
// `path` untouched, and with `failure` a description for people there.
// Unless `quiet`, writes a line for each step to standard output.
int storeReport(const Outcome& outcome, const std::string& path, bool quiet,
                std::string* failure = nullptr);

// Decodes every report of a status-200 all-reports answer and writes it as
// <directory><reportId><N>.pdf; returns the names (without the directory) of
// the files written whole and sets *resultCode. A report whose text is empty
// or decodes to nothing (blanks only) is skipped without a number, so no
// file is ever replaced by an empty one. A report whose Base64 text
// does not decode whole is not written and makes the result
// ERROR_REPORT_LIST. With `failure`, a local failure (the list unreadable or
// empty, a report damaged, a file not written) is described there for
// people; the exchange's own failures are the caller's to describe.
std::vector<std::string> storeAllReports(Outcome outcome, std::string_view reportId,
                                         std::string_view directory, int* resultCode,
                                         std::string* failure = nullptr);

}  // namespace tandrel

#endif  // TANDREL_REPORTS_REPORT_DOWNLOAD_H_
