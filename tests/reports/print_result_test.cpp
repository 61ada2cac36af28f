// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One report downloaded and written as a file: GetPrintResult with its lines,
// and the quiet variant with its 10-byte cut and no lines.
#include <sys/stat.h>

#include <cerrno>

#include "operation_table.h"
#include "reports/report_download.h"
#include "reports/report_table.h"

namespace tandrel::test {
namespace {

const std::string kPdf("%PDF-1.4\n\0\x01\x7f\x80\xc3\xa4\xff\r\n%%EOF\0", 25);

std::string target(const std::string& encodedId) {
  return "/print.php?action=savereport&id=" + encodedId + "&logo&seal";
}

std::string status(int code) {
  return "PrivateVexal::GetPrintResult. Server status: " + std::to_string(code) + "\n";
}
std::string attempt(const std::string& name) {
  return "Attempt to create file:\n<dir>" + name + "\n";
}
const std::string kSuccess = "PrivateVexal::GetPrintResult - createFile success!\n";
const std::string kError = "PrivateVexal::GetPrintResult - createFile error!\n";
const std::string kReturn3 = "PrivateVexal::GetPrintResult return 3 of ERROR_COMMUNICATION\n";

Reply pdf(const std::string& body) {
  return http(200, body, {{"Content-Type", "application/pdf"}});
}

TEST(PrintResult, Outcomes) {
  const std::string written = status(200) + attempt("report#77.pdf") + kSuccess;
  std::vector<ReportCase> cases = {
      {"every byte of the body, NULs and bytes above 127 included", "77", pdf(kPdf),
       target("77"), {0, {}}, written, {{"report#77.pdf", kPdf}}},
      {"an empty body empties an existing file", "77", pdf(""), target("77"), {0, {}}, written,
       {{"report#77.pdf", ""}}, {{"report#77.pdf", kPdf}}},
      {"a shorter second download leaves exactly the second body", "77", pdf("short"),
       target("77"), {0, {}}, written, {{"report#77.pdf", "short"}},
       {{"report#77.pdf", "a much longer first report"}}},
      {"404 touches no file", "77", http(404, "gone"), target("77"),
       {ERROR_COMMUNICATION, {}}, status(404) + kReturn3, {{"report#77.pdf", "old"}},
       {{"report#77.pdf", "old"}}},
      {"302", "77", http(302, ""), target("77"), {ERROR_COMMUNICATION, {}},
       status(302) + kReturn3, {}},
      {"an answer cut off gives the reader's code and no line", "77", cutOff(), target("77"),
       {ERROR_COMMUNICATION, {}}, "", {}},
      {"a malformed answer gives the reader's code and no line", "77",
       raw("HTTP/9 x\r\n\r\n"), target("77"), {ERROR_RESPONSE_PARSE, {}}, "", {}},
      {"the id is percent-encoded in the request and whole in the file name", "A 1&b%.x",
       pdf(kPdf), target("A%201%26b%25%2Ex"), {0, {}},
       status(200) + attempt("report#A 1&b%.x.pdf") + kSuccess,
       {{"report#A 1&b%.x.pdf", kPdf}}},
      {"a long id is sent whole", "12345678901234", pdf("x"), target("12345678901234"), {0, {}},
       status(200) + attempt("report#12345678901234.pdf") + kSuccess,
       {{"report#12345678901234.pdf", "x"}}},
      {"a directory text without separator is used as it is", "77", pdf(kPdf), target("77"),
       {0, {}}, written, {{"pdfreport#77.pdf", kPdf}}, {}, "/pdf"},
      {"a name beyond ASCII is taken as UTF-8 and kept byte for byte", "77", pdf(kPdf),
       target("77"), {0, {}}, written, {{"R\xc3\xa9sultats-report#77.pdf", kPdf}}, {},
       "/R\xc3\xa9sultats-"},
      {"a missing directory gives its error number and creates nothing", "77", pdf(kPdf),
       target("77"), {ENOENT, {}}, written.substr(0, written.size() - kSuccess.size()) + kError,
       {}, {}, "/missing/"},
  };
  runReportCases(printResult, cases);
}

TEST(PrintResult, IdsThatWouldLeaveTheDirectoryAreRefused) {
  std::vector<ReportCase> cases;
  for (std::string id : {"a/b", "../77", "..\\77", "77\\", "/"}) {
    cases.push_back({"id " + id, id, std::nullopt, "", {ERROR_INVALID_ARGUMENT, {}}, "", {}});
  }
  runReportCases(printResult, cases);
  runReportCases(printResultQuiet, cases);
}

TEST(PrintResult, ReadOnlyDirectoryKeepsTheExistingFile) {
  ReportCall readOnly = [](PrivateVexal& s, const char* id, const char* dir) {
    chmod(dir, 0555);
    WithoutPermissionOverride unprivileged;
    ReportResult r{s.GetPrintResult(id, dir), {}};
    chmod(dir, 0755);
    return r;
  };
  runReportCase(readOnly, {"read-only", "77", pdf(kPdf), target("77"), {EACCES, {}},
                           status(200) + attempt("report#77.pdf") + kError,
                           {{"report#77.pdf", "old"}}, {{"report#77.pdf", "old"}}});
}

TEST(PrintResult, FailedWriteKeepsTheExistingFileWhole) {
  // The limit lets the temporary file start but not finish; the captured
  // console lines stay far below it.
  ReportCall limited = [](PrivateVexal& s, const char* id, const char* dir) {
    FileSizeLimit limit(16 * 1024);
    return ReportResult{s.GetPrintResult(id, dir), {}};
  };
  const std::string big(64 * 1024, 'R');
  runReportCase(limited, {"write fails midway", "77", pdf(big), target("77"), {EFBIG, {}},
                          status(200) + attempt("report#77.pdf") + kError,
                          {{"report#77.pdf", "old report"}}, {{"report#77.pdf", "old report"}}});
}

TEST(PrintResultQuiet, CutsTheIdAndWritesNoLine) {
  std::vector<ReportCase> cases = {
      {"14 characters: the first 10 are sent, the file has all 14", "12345678901234", pdf(kPdf),
       target("1234567890"), {0, {}}, "", {{"report#12345678901234.pdf", kPdf}}},
      {"6 characters are sent whole", "123456", pdf(kPdf), target("123456"), {0, {}}, "",
       {{"report#123456.pdf", kPdf}}},
      {"cut first, then percent-encoded", "1 2 3 4 5 6", pdf("x"), target("1%202%203%204%205%20"),
       {0, {}}, "", {{"report#1 2 3 4 5 6.pdf", "x"}}},
      {"404", "77", http(404, ""), target("77"), {ERROR_COMMUNICATION, {}}, "",
       {{"report#77.pdf", "old"}}, {{"report#77.pdf", "old"}}},
      {"cut off", "77", cutOff(), target("77"), {ERROR_COMMUNICATION, {}}, "", {}},
      {"missing directory", "77", pdf(kPdf), target("77"), {ENOENT, {}}, "", {}, {},
       "/missing/"},
  };
  runReportCases(printResultQuiet, cases);
}

TEST(PrintResult, WithoutConnectionNothingIsSent) {
  Output output;
  CallResult got = callUnconnected(
      [](PrivateVexal& s) { return CallResult{s.GetPrintResult("77", "/tmp/"), std::nullopt}; },
      &output);
  EXPECT_EQ(got.code, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, "PrivateVexal::GetPrintResult return 1 of ERROR_COMMUNICATION\n");
  got = callUnconnected(
      [](PrivateVexal& s) {
        return CallResult{s.GetPrintResultQuiet("77", "/tmp/"), std::nullopt};
      },
      &output);
  EXPECT_EQ(got.code, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, "");
}

TEST(PrintResult, ShortWriteOfTheRequest) {
  Outcome shortWrite;
  shortWrite.stage = Outcome::kWriteFailed;
  int code = -1;
  Output output = captureOutput([&] { code = storeReport(shortWrite, "/tmp/unused.pdf", false); });
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, "PrivateVexal::GetPrintResult return 2 of ERROR_COMMUNICATION\n");
  output = captureOutput([&] { code = storeReport(shortWrite, "/tmp/unused.pdf", true); });
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, "");
}

}  // namespace
}  // namespace tandrel::test
