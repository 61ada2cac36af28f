// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// All reports of an id: a JSON list of Base64 texts, each decoded and
// written as a numbered PDF file.
#include <string>

#include "log/console.h"
#include "platform/platform.h"
#include "reports/base64.h"
#include "reports/report_download.h"
#include "reports/report_file.h"
#include "reports/report_list.h"
#include "session/private_vexal.h"

namespace tandrel {

std::vector<std::string> storeAllReports(Outcome outcome, std::string_view reportId,
                                         std::string_view directory, int* resultCode,
                                         std::string* failure) {
  std::string ignored;
  if (failure == nullptr) failure = &ignored;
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
    case Outcome::kAborted:
      *resultCode = ERROR_ABORTED;  // the caller knows why: no line, no file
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
    *failure = "the report list cannot be read: " + error;
    *resultCode = ERROR_REPORT_LIST;
    return names;
  }
  // Files are numbered by their place among the non-empty reports, whether or
  // not an earlier one could be written, so a name always means the same
  // report. The list holds only the files written whole. A report whose text
  // is damaged is not written at all, since a truncated PDF would pass for the
  // report, and makes the result ERROR_REPORT_LIST; otherwise the first
  // failed write's error number is the result.
  bool damaged = false;
  int firstFailure = 0;
  unsigned number = 0;
  std::string bytes;  // one buffer for every report, grown to the largest
  for (std::string_view text : texts) {
    if (text.empty()) continue;
    bytes.resize(Base64DecodedCapacity(text.size()));
    size_t length = 0;
    const bool whole = Base64DecodeWholeTo(text, bytes.data(), &length);
    // A text of blanks only holds no report, as an empty one: writing it
    // would replace a good report with an empty file.
    if (whole && length == 0) continue;
    std::string name = std::string(reportId) + std::to_string(++number) + ".pdf";
    if (!whole) {
      if (!damaged) {
        *failure = "report " + std::to_string(number) + " of " + std::string(reportId) +
                   " is damaged (its Base64 text does not decode whole) and was not written";
      }
      damaged = true;
      continue;
    }
    std::string path = std::string(directory) + name;
    int writeError = writeFileWhole(path, {bytes.data(), length});
    if (writeError != 0) {
      if (firstFailure == 0) {
        firstFailure = writeError;
        if (!damaged) *failure = "cannot write the report file " + path + ": " + errorText(writeError);
      }
      continue;
    }
    names.push_back(name);
    outLine(name);
  }
  if (number == 0) {
    outLine("Files list is empty");
    *failure = "the report list is empty";
    *resultCode = ERROR_REPORT_LIST;
    return names;
  }
  *resultCode = damaged ? ERROR_REPORT_LIST : firstFailure;
  return names;
}

std::vector<std::string> PrivateVexal::GetPrintResultAll(const char* reportId,
                                                         const char* directory,
                                                         int* resultCode) {
  std::string_view id(reportId);
  // The files are named <id><N>.pdf: "COM" is harmless on its own, but its
  // first file would be the device COM1.
  const char* problem = reportIdProblem(id);
  if (problem == nullptr) problem = reportIdProblem(std::string(id) + "1");
  if (problem != nullptr) {
    noteFailure(problem);
    *resultCode = ERROR_INVALID_ARGUMENT;
    return {};
  }
  std::string local;
  std::vector<std::string> names = storeAllReports(
      send(reportRequest("saveallreports", id.substr(0, kSentIdBytes))), id, directory,
      resultCode, &local);
  if (!local.empty()) noteFailure(std::move(local));
  return names;
}

}  // namespace tandrel
