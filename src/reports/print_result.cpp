// One report, downloaded as it is and written as a PDF file.
#include <string>

#include "net/console.h"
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
  return Request{"GET", std::move(target), std::nullopt};
}

int storeReport(const Outcome& outcome, const std::string& path, bool quiet) {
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
    case Outcome::kAnswered:
      break;
  }
  progress.line("PrivateVexal::GetPrintResult. Server status: " +
                std::to_string(outcome.status));
  if (outcome.status != 200) {
    progress.line("PrivateVexal::GetPrintResult return 3 of ERROR_COMMUNICATION");
    return ERROR_COMMUNICATION;
  }
  progress.line("Attempt to create file:\n" + path);
  int error = writeFileWhole(path, outcome.body.view());
  progress.line(error == 0 ? "PrivateVexal::GetPrintResult - createFile success!"
                           : "PrivateVexal::GetPrintResult - createFile error!");
  return error;
}

int PrivateVexal::GetPrintResult(const char* reportId, const char* directory) {
  std::string_view id(reportId);
  if (!staysInDirectory(id)) return ERROR_INVALID_ARGUMENT;
  return storeReport(send(reportRequest("savereport", id)),
                     std::string(directory) + "report#" + reportId + ".pdf", false);
}

int PrivateVexal::GetPrintResultQuiet(const char* reportId, const char* directory) {
  std::string_view id(reportId);
  if (!staysInDirectory(id)) return ERROR_INVALID_ARGUMENT;
  return storeReport(send(reportRequest("savereport", id.substr(0, kSentIdBytes))),
                     std::string(directory) + "report#" + reportId + ".pdf", true);
}

}  // namespace tandrel
