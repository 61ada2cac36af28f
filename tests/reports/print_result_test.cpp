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

// 25 bytes: the count takes in the literal's closing NUL, so kPdf ends in two zero bytes after
// "%%EOF". It also holds a CR LF, a NUL and bytes above 127 inside.
const std::string kPdf("%PDF-1.4\n\0\x01\x7f\x80\xc3\xa4\xff\r\n%%EOF\0", 25);

// Single reports use action savereport; the id is passed exactly as it must appear in the request.
std::string target(const std::string& encodedId) {
  return "/print.php?action=savereport&id=" + encodedId + "&logo&seal";
}

std::string status(int code) {
  return "PrivateVexal::GetPrintResult. Server status: " + std::to_string(code) + "\n";
}
// The two lines printed before a file is created: the label, then the full path on a line of its
// own.
std::string attempt(const std::string& name) {
  return "Attempt to create file:\n<dir>" + name + "\n";
}
// One of these two follows the attempt lines, depending on whether the file was written.
const std::string kSuccess = "PrivateVexal::GetPrintResult - createFile success!\n";
const std::string kError = "PrivateVexal::GetPrintResult - createFile error!\n";
// The number in these lines tells the stages apart: 1 with no connection, 2 when the request was
// not fully sent, 3 when the answer holds no report to write, such as a 404, a 302 or an empty
// body.
const std::string kReturn3 = "PrivateVexal::GetPrintResult return 3 of ERROR_COMMUNICATION\n";

// Status 200 with a PDF Content-Type; the cases further down show that a body with no Content-Type
// is not kept.
Reply pdf(const std::string& body) {
  return http(200, body, {{"Content-Type", "application/pdf"}});
}

TEST(PrintResult, Outcomes) {
  // The lines of a successful download; the missing-directory case swaps the last of them for
  // kError.
  const std::string written = status(200) + attempt("report#77.pdf") + kSuccess;
  // The shorter second download must leave exactly "short", not the tail of the longer first file.
  // Unlike the quiet call, GetPrintResult sends a 14-character id whole.
  std::vector<ReportCase> cases = {
      {"every byte of the body, NULs and bytes above 127 included",
       "77",
       pdf(kPdf),
       target("77"),
       {0, {}},
       written,
       {{"report#77.pdf", kPdf}}},
      {"a shorter second download leaves exactly the second body",
       "77",
       pdf("short"),
       target("77"),
       {0, {}},
       written,
       {{"report#77.pdf", "short"}},
       {{"report#77.pdf", "a much longer first report"}}},
      {"404 touches no file",
       "77",
       http(404, "gone"),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(404) + kReturn3,
       {{"report#77.pdf", "old"}},
       {{"report#77.pdf", "old"}}},
      {"302",
       "77",
       http(302, ""),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(302) + kReturn3,
       {}},
      {"an answer cut off gives the reader's code and no line",
       "77",
       cutOff(),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       "",
       {}},
      {"a malformed answer gives the reader's code and no line",
       "77",
       raw("HTTP/9 x\r\n\r\n"),
       target("77"),
       {ERROR_RESPONSE_PARSE, {}},
       "",
       {}},
      {"the id is percent-encoded in the request and whole in the file name",
       "A 1&b%.x",
       pdf(kPdf),
       target("A%201%26b%25%2Ex"),
       {0, {}},
       status(200) + attempt("report#A 1&b%.x.pdf") + kSuccess,
       {{"report#A 1&b%.x.pdf", kPdf}}},
      {"a long id is sent whole",
       "12345678901234",
       pdf("x"),
       target("12345678901234"),
       {0, {}},
       status(200) + attempt("report#12345678901234.pdf") + kSuccess,
       {{"report#12345678901234.pdf", "x"}}},
      {"a directory text without separator is used as it is",
       "77",
       pdf(kPdf),
       target("77"),
       {0, {}},
       written,
       {{"pdfreport#77.pdf", kPdf}},
       {},
       "/pdf"},
      {"a name beyond ASCII is taken as UTF-8 and kept byte for byte",
       "77",
       pdf(kPdf),
       target("77"),
       {0, {}},
       written,
       {{"R\xc3\xa9sultats-report#77.pdf", kPdf}},
       {},
       "/R\xc3\xa9sultats-"},
      {"a missing directory gives its error number and creates nothing",
       "77",
       pdf(kPdf),
       target("77"),
       {ENOENT, {}},
       written.substr(0, written.size() - kSuccess.size()) + kError,
       {},
       {},
       "/missing/"},
  };
  runReportCases(printResult, cases);
}

// An answer that leaves nothing to write holds no report: a good report of
// the same name, perhaps yesterday's, is never replaced by an empty file.
// Both report calls, over the ways an answer can come without a report.
TEST(Reports, NothingToWriteNeverReplacesAReport) {
  // Each failure text gives the cause, then names the file that was left untouched.
  const std::string keptSingle = "; <dir>report#77.pdf was left as it was";
  const std::string empty = "the service sent no report: its answer was empty" + keptSingle;
  const std::string dropped =
      "the service sent no report: its answer named no Content-Type, so no body was kept" +
      keptSingle;
  const Files single = {{"report#77.pdf", kPdf}};
  // The files before and after hold the same good report, so every case proves it was not
  // replaced. A body that arrives without Content-Type, even a chunked one, is dropped just like
  // an absent body.
  std::vector<ReportCase> singleCases = {
      {"an empty body",
       "77",
       pdf(""),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(200) + kReturn3,
       single,
       single,
       "/",
       empty},
      {"a body without Content-Type, not kept",
       "77",
       http(200, "%PDF-1.4", {}),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(200) + kReturn3,
       single,
       single,
       "/",
       dropped},
      {"no body at all",
       "77",
       raw("HTTP/1.1 200 OK\r\nServer: lab\r\n\r\n"),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(200) + kReturn3,
       single,
       single,
       "/",
       dropped},
      {"a chunked body without Content-Type, not kept",
       "77",
       raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n%PDF-1.4\r\n0\r\n\r\n"),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(200) + kReturn3,
       single,
       single,
       "/",
       dropped},
  };
  runReportCases(printResult, singleCases);
  // The quiet call prints nothing, so the same cases run again with no expected lines. The codes,
  // files and failure texts stay the same.
  for (ReportCase& c : singleCases) c.out = "";
  runReportCases(printResultQuiet, singleCases);

  // Two earlier reports that each case must leave in place unless it writes new ones.
  const Files all = {{"771.pdf", kPdf}, {"772.pdf", kPdf}};
  const std::string listStatus = "PrivateVexal::GetPrintResultAll. Server status: 200\n";
  auto list = [](const std::string& body) {
    return http(200, body, {{"Content-Type", "application/json"}});
  };
  // A pdf text of blanks alone counts as empty and takes no number. In the third case "Yg=="
  // becomes 772.pdf and replaces the old file, while 771.pdf gets "a".
  std::vector<ReportCase> allCases = {
      {"a list body without Content-Type, not kept",
       "77",
       http(200, "{\"data\":[]}", {}),
       "/print.php?action=saveallreports&id=77&logo&seal",
       {ERROR_REPORT_LIST, {}},
       listStatus + "Can't parse json: The document is empty. (at byte 0)\n",
       all,
       all,
       "/",
       "the report list cannot be read: The document is empty. (at byte 0)"},
      {"reports of blanks only hold nothing and take no number",
       "77",
       list("{\"data\":[{\"pdf\":\" \"},{\"pdf\":\"\\r\\n\"}]}"),
       "/print.php?action=saveallreports&id=77&logo&seal",
       {ERROR_REPORT_LIST, {}},
       listStatus + "Files list is empty\n",
       all,
       all,
       "/",
       "the report list is empty"},
      {"a report of blanks between two others",
       "77",
       list("{\"data\":[{\"pdf\":\"YQ==\"},{\"pdf\":\"\\t\"},{\"pdf\":\"Yg==\"}]}"),
       "/print.php?action=saveallreports&id=77&logo&seal",
       {0, {"771.pdf", "772.pdf"}},
       listStatus + "771.pdf\n772.pdf\n",
       {{"771.pdf", "a"}, {"772.pdf", "b"}},
       all,
       "/",
       ""},
  };
  runReportCases(printResultAll, allCases);
}

// Ids that would lead out of the directory, or that Windows would take for a
// drive, a data stream or a device, or trim: refused on every system before
// anything is sent (tests/reports/report_name_test.cpp holds every rule).
TEST(PrintResult, IdsThatCannotBeFileNamesAreRefused) {
  const std::string outside =
      "the report id holds \"/\" or \"\\\", which would lead out of the directory";
  const std::string device =
      "the report id is the name of a Windows device (CON, PRN, AUX, NUL, COM1, LPT1 and the "
      "like)";
  std::vector<ReportCase> cases;
  // Each id here is refused before anything is sent, so its case serves no answer and expects no
  // target and no lines. "COM1.77" counts as the device despite its extension, and "77." fails on
  // its trailing dot.
  for (const auto& [id, failure] : std::vector<std::pair<std::string, std::string>>{
           {"a/b", outside},
           {"../77", outside},
           {"..\\77", outside},
           {"77\\", outside},
           {"/", outside},
           {"C:1",
            "the report id holds \":\", which on Windows names a drive or a hidden data "
            "stream"},
           {"77\n", "the report id holds a control character"},
           {"nul", device},
           {"COM1.77", device},
           {"77.", "the report id ends in a dot or a blank, which Windows drops from file names"},
       }) {
    cases.push_back(
        {"id " + id, id, std::nullopt, "", {ERROR_INVALID_ARGUMENT, {}}, "", {}, {}, "/", failure});
  }
  runReportCases(printResult, cases);
  // The quiet call must refuse the same ids with the same failure texts.
  runReportCases(printResultQuiet, cases);
}

TEST(PrintResult, ReadOnlyDirectoryKeepsTheExistingFile) {
  // Mode 0555 forbids creating files. The result is EACCES, printed after the attempt lines with
  // kError, and the old report stays. 0755 is restored before returning.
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
    // The 64 KiB body goes past this limit, so the write ends in EFBIG and "old report" is still
    // found whole afterwards.
    FileSizeLimit limit(16 * 1024);
    return ReportResult{s.GetPrintResult(id, dir), {}};
  };
  const std::string big(64 * 1024, 'R');
  runReportCase(limited, {"write fails midway", "77", pdf(big), target("77"), {EFBIG, {}},
                          status(200) + attempt("report#77.pdf") + kError,
                          {{"report#77.pdf", "old report"}}, {{"report#77.pdf", "old report"}}});
}

// The quiet call cuts the id to ten characters for the request but names the file with all of
// them. It prints no line, whether the download succeeds or fails.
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

// Unconnected, GetPrintResult prints its stage-1 line and the quiet call prints nothing. Both
// return ERROR_COMMUNICATION.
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

// storeReport is driven directly with an outcome whose request write failed. The last argument
// picks the quiet path, as the empty output of the second call shows.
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
