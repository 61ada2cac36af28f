// All reports of an id: a JSON list of Base64 texts, each decoded and
// written as a numbered PDF file.
#include <string>

#include "net/console.h"
#include "reports/base64.h"
#include "reports/report_download.h"
#include "reports/report_file.h"
#include "reports/report_list.h"
#include "session/private_vexal.h"

namespace tandrel {

std::vector<std::string> storeAllReports(Outcome outcome, std::string_view reportId,
                                         std::string_view directory, int* resultCode) {
  std::vector<std::string> names;
  switch (outcome.stage) {
    case Outcome::kNotConnected:
      outLine("PrivateVexal::GetPrintResultAll return error");
      *resultCode = ERROR_COMMUNICATION;
      return names;
    case Outcome::kWriteFailed:
      outLine("PrivateVexal::GetPrintResultAll return ERROR_COMMUNICATION");
      *resultCode = ERROR_COMMUNICATION;
      return names;
    case Outcome::kReadFailed:
      *resultCode = outcome.readerCode;
      return names;
    case Outcome::kAnswered:
      break;
  }
  outLine("PrivateVexal::GetPrintResultAll. Server status: " + std::to_string(outcome.status));
  if (outcome.status != 200) {
    *resultCode = ERROR_COMMUNICATION;
    return names;
  }
  // Every text is read before any file is written: an answer that cannot be
  // read whole writes nothing. The texts point into the body.
  std::vector<std::string_view> texts;
  std::string error;
  if (!readReportTexts(outcome.body.data(), &texts, &error)) {
    outLine("Can't parse json: " + error);
    *resultCode = ERROR_REPORT_LIST;
    return names;
  }
  // Files are numbered by their place among the non-empty reports, whether or
  // not an earlier one could be written, so a name always means the same
  // report. The list holds only the files written whole; the first failure's
  // error number is the result.
  int firstFailure = 0;
  unsigned number = 0;
  std::string bytes;  // one buffer for every report, grown to the largest
  for (std::string_view text : texts) {
    if (text.empty()) continue;
    std::string name = std::string(reportId) + std::to_string(++number) + ".pdf";
    bytes.resize(Base64DecodedCapacity(text.size()));
    size_t length = Base64DecodeTo(text, bytes.data());
    int failure = writeFileWhole(std::string(directory) + name, {bytes.data(), length});
    if (failure != 0) {
      if (firstFailure == 0) firstFailure = failure;
      continue;
    }
    names.push_back(name);
    outLine(name);
  }
  if (number == 0) {
    outLine("Files list is empty");
    *resultCode = ERROR_REPORT_LIST;
    return names;
  }
  *resultCode = firstFailure;
  return names;
}

std::vector<std::string> PrivateVexal::GetPrintResultAll(const char* reportId,
                                                         const char* directory,
                                                         int* resultCode) {
  std::string_view id(reportId);
  if (!staysInDirectory(id)) {
    *resultCode = ERROR_INVALID_ARGUMENT;
    return {};
  }
  return storeAllReports(send(reportRequest("saveallreports", id.substr(0, kSentIdBytes))), id,
                         directory, resultCode);
}

}  // namespace tandrel
