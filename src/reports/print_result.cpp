// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One report, downloaded as it is and written as a PDF file.
#include <string>

#include "log/console.h"
#include "platform/platform.h"
#include "reports/report_download.h"
#include "reports/report_file.h"
#include "requests/percent_encode.h"
#include "session/private_vexal.h"

namespace tandrel {
namespace {

// The progress lines of GetPrintResult; the quiet variant writes none.
class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet) {}
  void line(std::string_view text) const {
    if (!quiet_) outLine(text);
  }

 private:
  bool quiet_;
};

}  // namespace

Request reportRequest(std::string_view action, std::string_view reportId) {
  std::string target = "/print.php?action=";
  target.append(action).append("&id=").append(percentEncode(reportId)).append("&logo&seal");
  return Request{"GET", std::move(target), std::nullopt, Effect::kReadsOnly};
}

int storeReport(const Outcome& outcome, const std::string& path, bool quiet, std::string* failure) {
  Progress progress(quiet);
  switch (outcome.stage) {
    case Outcome::kNotConnected:
      progress.line("PrivateVexal::GetPrintResult return 1 of ERROR_COMMUNICATION");
      return ERROR_COMMUNICATION;
    case Outcome::kWriteFailed:
      progress.line("PrivateVexal::GetPrintResult return 2 of ERROR_COMMUNICATION");
      return ERROR_COMMUNICATION;
    case Outcome::kReadFailed:
      return outcome.readerCode;
    case Outcome::kAborted:
      return ERROR_ABORTED;  // the caller knows why: no line, no file
    case Outcome::kAnswered:
      break;
  }
  progress.line("PrivateVexal::GetPrintResult. Server status: " +
                std::to_string(outcome.status));
  if (outcome.status != 200) {
    progress.line("PrivateVexal::GetPrintResult return 3 of ERROR_COMMUNICATION");
    return ERROR_COMMUNICATION;
  }
  // An answer that leaves nothing to write (no body, or one dropped for want
  // of a Content-Type) holds no report. Writing it would replace a good
  // report, perhaps yesterday's, with an empty file that passes for one.
  if (outcome.body.size() == 0) {
    progress.line("PrivateVexal::GetPrintResult return 3 of ERROR_COMMUNICATION");
    if (failure != nullptr) {
      *failure = std::string("the service sent no report: ") +
                 (outcome.headers.count("Content-Type") == 0
                      ? "its answer named no Content-Type, so no body was kept"
                      : "its answer was empty") +
                 "; " + path + " was left as it was";
    }
    return ERROR_COMMUNICATION;
  }
  progress.line("Attempt to create file:\n" + path);
  int error = writeFileWhole(path, outcome.body.view());
  progress.line(error == 0 ? "PrivateVexal::GetPrintResult - createFile success!"
                           : "PrivateVexal::GetPrintResult - createFile error!");
  return error;
}

int PrivateVexal::GetPrintResult(const char* reportId, const char* directory) {
  return downloadReport(reportId, directory, false);
}

int PrivateVexal::GetPrintResultQuiet(const char* reportId, const char* directory) {
  return downloadReport(reportId, directory, true);
}

int PrivateVexal::downloadReport(std::string_view reportId, const char* directory, bool quiet) {
  if (const char* problem = reportIdProblem(reportId)) {
    noteFailure(problem);
    return ERROR_INVALID_ARGUMENT;
  }
  // The quiet download names the report by its first bytes only, as the
  // service's batch interface expects.
  std::string_view sent = quiet ? reportId.substr(0, kSentIdBytes) : reportId;
  std::string path = std::string(directory) + "report#" + std::string(reportId) + ".pdf";
  std::string local;
  int code = storeReport(send(reportRequest("savereport", sent)), path, quiet, &local);
  if (!local.empty()) noteFailure(std::move(local));
  // The exchange has described its own failures; what is left is the file.
  if (code != 0 && failure.empty()) {
    noteFailure("cannot write the report file " + path + ": " + errorText(code));
  }
  return code;
}

}  // namespace tandrel
