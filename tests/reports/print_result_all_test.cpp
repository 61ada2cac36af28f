// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// All reports of an id: the JSON answer, its Base64 texts decoded into
// numbered files, the returned names and the lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "operation_table.h"
#include "reports/base64.h"
#include "reports/report_download.h"
#include "reports/report_table.h"

namespace tandrel::test {
namespace {

// Report bodies with NUL bytes and bytes above 127. The length 22 also counts the literal's own
// closing NUL, so kFirst ends in a zero byte. Its 22 bytes make seven full groups of three plus
// one byte. kSecond's 17 bytes leave two over and so one "=", and kThird's 3 bytes fill one group
// with no padding.
const std::string kFirst("%PDF-1.4\n\0\x01\x7f\x80\xc3\xa4\xff%%EOF", 22);
const std::string kSecond("%PDF-1.7 second\0\0", 17);
const std::string kThird("\xff\xfe\xfd", 3);

// The encoder that the Base64 tests check against OpenSSL; it gives the texts that the answers
// carry.
std::string b64(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<unsigned>(bytes.size()));
}

// {"data":[{"pdf":"<text>"},...]} with each text as given (already escaped).
std::string answer(const std::vector<std::string>& pdfTexts) {
  // Each report also carries an "id" counting from 0 and an empty "meta" object, so the reader has
  // to pick "pdf" out from among other members. The texts are pasted in unescaped, which is why
  // callers write JSON escapes such as \\/ or \\r\\n themselves.
  std::string json = "{\"status\":\"ok\",\"data\":[";
  for (size_t i = 0; i < pdfTexts.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"id\":" + std::to_string(i) + ",\"pdf\":\"" + pdfTexts[i] + "\",\"meta\":{}}";
  }
  return json + "]}";
}

// A list answer as the service sends it: status 200 with a JSON Content-Type.
Reply json(const std::string& body) {
  return http(200, body, {{"Content-Type", "application/json"}});
}

// `text` with one stray character in its middle.
std::string withStrayByte(std::string text) {
  // The middle of a padded text lies before its "=". kSecond's 24 characters take the "*" at 12,
  // which the strict decoder counts as damage while the lenient one just stops there.
  text.insert(text.size() / 2, "*");
  return text;
}

// The id comes in already as it must be sent, cut and percent-encoded by the caller. The flags
// "logo" and "seal" end every request.
std::string target(const std::string& encodedId) {
  return "/print.php?action=saveallreports&id=" + encodedId + "&logo&seal";
}

// The first line printed once an answer has a status; the file names or an error line follow it.
std::string status(int code) {
  return "PrivateVexal::GetPrintResultAll. Server status: " + std::to_string(code) + "\n";
}
// Printed when no report in the list holds any text.
const std::string kEmpty = "Files list is empty\n";

TEST(PrintResultAll, Outcomes) {
  // The empty second report takes no number, so kThird becomes 772.pdf rather than 773.pdf.
  const std::string three = answer({b64(kFirst), "", b64(kThird)});
  // "////" and "++++" hold the two non-alphanumeric characters of the
  // alphabet; JSON may escape the slash.
  const std::string slashes("\xff\xff\xff\xfb\xef\xbe", 6);
  // Each insert adds the four characters of the JSON escape, so the next position, ten on, lies
  // six original characters further. The text therefore breaks after 8, 14, 20 and so on, mostly
  // inside a group of four. The loop ends once the growing text has no room left past the last
  // break.
  std::string broken = b64(kFirst + kSecond + kFirst);
  for (size_t at = 8; at < broken.size(); at += 10) broken.insert(at, "\\r\\n");
  // kFirst is 22 bytes: its text ends in "==".
  const std::string unpadded = b64(kFirst).substr(0, b64(kFirst).size() - 2);
  // The fields, in the order the cases use them: title, id, answer served (nullopt when nothing
  // may be sent), expected target, code and names returned, console lines, files afterwards, files
  // placed beforehand, directory text, failure text. A 14-character id is cut to 10 for the
  // request, but the names keep all 14. "com" is refused because its first file would be COM1.pdf,
  // while "LPT10" gives LPT101.pdf, which is no device.
  std::vector<ReportCase> cases = {
      {"an empty report takes no number",
       "77",
       json(three),
       target("77"),
       {0, {"771.pdf", "772.pdf"}},
       status(200) + "771.pdf\n772.pdf\n",
       {{"771.pdf", kFirst}, {"772.pdf", kThird}}},
      {"escaped slashes",
       "77",
       json(answer({"\\/\\/\\/\\/++++"})),
       target("77"),
       {0, {"771.pdf"}},
       status(200) + "771.pdf\n",
       {{"771.pdf", slashes}}},
      {"Base64 with line breaks decodes whole",
       "77",
       json("{\n  \"data\": [\n    {\"pdf\": \"" + broken + "\"}\n  ]\n}\n"),
       target("77"),
       {0, {"771.pdf"}},
       status(200) + "771.pdf\n",
       {{"771.pdf", kFirst + kSecond + kFirst}}},
      {"padding left out decodes whole",
       "77",
       json(answer({unpadded})),
       target("77"),
       {0, {"771.pdf"}},
       status(200) + "771.pdf\n",
       {{"771.pdf", kFirst}}},
      {"a damaged report is not written; the others keep their numbers",
       "77",
       json(answer({b64(kFirst), withStrayByte(b64(kSecond)), b64(kThird)})),
       target("77"),
       {ERROR_REPORT_LIST, {"771.pdf", "773.pdf"}},
       status(200) + "771.pdf\n773.pdf\n",
       {{"771.pdf", kFirst}, {"772.pdf", "old"}, {"773.pdf", kThird}},
       {{"772.pdf", "old"}}},
      {"a report cut to one character of its last group is damaged",
       "77",
       json(answer({unpadded.substr(0, unpadded.size() - 1)})),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200),
       {}},
      {"a second download with shorter reports leaves exactly them",
       "77",
       json(answer({b64("a"), b64("b")})),
       target("77"),
       {0, {"771.pdf", "772.pdf"}},
       status(200) + "771.pdf\n772.pdf\n",
       {{"771.pdf", "a"}, {"772.pdf", "b"}},
       {{"771.pdf", kFirst}, {"772.pdf", kSecond}}},
      {"14 characters: the first 10 are sent, the names have all 14",
       "12345678901234",
       json(answer({b64(kSecond)})),
       target("1234567890"),
       {0, {"123456789012341.pdf"}},
       status(200) + "123456789012341.pdf\n",
       {{"123456789012341.pdf", kSecond}}},
      {"cut first, then percent-encoded",
       "1 2 3 4 5 6",
       json(answer({b64("x")})),
       target("1%202%203%204%205%20"),
       {0, {"1 2 3 4 5 61.pdf"}},
       status(200) + "1 2 3 4 5 61.pdf\n",
       {{"1 2 3 4 5 61.pdf", "x"}}},
      {"a directory text without separator is used as it is",
       "77",
       json(three),
       target("77"),
       {0, {"771.pdf", "772.pdf"}},
       status(200) + "771.pdf\n772.pdf\n",
       {{"pdf771.pdf", kFirst}, {"pdf772.pdf", kThird}},
       {},
       "/pdf"},
      {"empty data",
       "77",
       json("{\"data\":[]}"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + kEmpty,
       {}},
      {"every pdf empty",
       "77",
       json(answer({"", ""})),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + kEmpty,
       {}},
      {"not JSON",
       "77",
       http(200, "<html><body>Login</body></html>"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + "Can't parse json: Invalid value. (at byte 0)\n",
       {}},
      {"no data member",
       "77",
       json("{\"status\":\"ok\"}"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + "Can't parse json: no member \"data\"\n",
       {}},
      {"a report without pdf: not even the first file is written",
       "77",
       json("{\"data\":[{\"pdf\":\"" + b64(kFirst) + "\"},{\"name\":\"x\"}]}"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + "Can't parse json: report 2 has no member \"pdf\"\n",
       {{"771.pdf", "old"}},
       {{"771.pdf", "old"}}},
      {"data that is no array",
       "77",
       json("{\"data\":{\"pdf\":\"YWJj\"}}"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + "Can't parse json: member \"data\" is not an array\n",
       {}},
      {"a pdf that is no string",
       "77",
       json("{\"data\":[{\"pdf\":12}]}"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + "Can't parse json: member \"pdf\" of report 1 is not a string\n",
       {}},
      {"text after the document",
       "77",
       json(answer({b64(kFirst)}) + "x"),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) +
           "Can't parse json: The document root must not be followed by other values. "
           "(at byte " +
           std::to_string(answer({b64(kFirst)}).size()) + ")\n",
       {}},
      {"deep nesting is an error, not a crash",
       "77",
       json(std::string(200000, '[')),
       target("77"),
       {ERROR_REPORT_LIST, {}},
       status(200) + "Can't parse json: Invalid value. (at byte 200000)\n",
       {}},
      {"302 touches no file",
       "77",
       http(302, ""),
       target("77"),
       {ERROR_COMMUNICATION, {}},
       status(302),
       {{"771.pdf", "old"}},
       {{"771.pdf", "old"}}},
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
      {"a missing directory: every write fails, nothing is listed",
       "77",
       json(three),
       target("77"),
       {ENOENT, {}},
       status(200),
       {},
       {},
       "/missing/"},
      {"an id with a slash is refused",
       "7/7",
       std::nullopt,
       "",
       {ERROR_INVALID_ARGUMENT, {}},
       "",
       {}},
      {"an id with a backslash is refused",
       "..\\7",
       std::nullopt,
       "",
       {ERROR_INVALID_ARGUMENT, {}},
       "",
       {}},
      // Its first file would be the device COM1: COM1.pdf.
      {"an id whose numbered files are devices is refused",
       "com",
       std::nullopt,
       "",
       {ERROR_INVALID_ARGUMENT, {}},
       "",
       {},
       {},
       "/",
       "the report id is the name of a Windows device (CON, PRN, AUX, NUL, COM1, LPT1 and the "
       "like)"},
      {"an id with a colon is refused",
       "77:x",
       std::nullopt,
       "",
       {ERROR_INVALID_ARGUMENT, {}},
       "",
       {}},
      {"LPT10 is no device",
       "LPT10",
       json(answer({b64("a")})),
       target("LPT10"),
       {0, {"LPT101.pdf"}},
       status(200) + "LPT101.pdf\n",
       {{"LPT101.pdf", "a"}}},
  };
  // Every case goes through printResultAll, the call under test in this file.
  runReportCases(printResultAll, cases);
}

// With the size limit, the 64 KiB second report cannot be written while kFirst and kThird fit. The
// result is the error number of the failed write, and the names leave 772 out.
TEST(PrintResultAll, FailedFilesAreLeftOutAndTheirErrorIsTheResult) {
  // The second report cannot be written whole; its old file stays as it was,
  // and the third keeps its own number.
  ReportCall limited = [](PrivateVexal& s, const char* id, const char* dir) {
    // 16 KiB: far above the few bytes of kFirst and kThird, well below the 64 KiB of big.
    FileSizeLimit limit(16 * 1024);
    return printResultAll(s, id, dir);
  };
  // Its Base64 text decodes back to 64 KiB, so only the file write can fail, not the decoding.
  const std::string big(64 * 1024, 'R');
  runReportCase(limited,
                {"second too large", "77", json(answer({b64(kFirst), b64(big), b64(kThird)})),
                 target("77"), {EFBIG, {"771.pdf", "773.pdf"}}, status(200) + "771.pdf\n773.pdf\n",
                 {{"771.pdf", kFirst}, {"772.pdf", "old"}, {"773.pdf", kThird}},
                 {{"772.pdf", "old"}}});
  // A damaged report outweighs a failed write: the list is not what was sent.
  runReportCase(limited, {"second too large, third damaged", "77",
                          json(answer({b64(kFirst), b64(big), withStrayByte(b64(kThird))})),
                          target("77"), {ERROR_REPORT_LIST, {"771.pdf"}},
                          status(200) + "771.pdf\n", {{"771.pdf", kFirst}}});

  // Mode 0555 leaves the directory readable but not writable. No file can be created, so the
  // result is EACCES with no names, and 771.pdf keeps "old".
  ReportCall readOnly = [](PrivateVexal& s, const char* id, const char* dir) {
    chmod(dir, 0555);
    WithoutPermissionOverride unprivileged;
    ReportResult r = printResultAll(s, id, dir);
    // The mode goes back to 0755 after the call, before the result is returned.
    chmod(dir, 0755);
    return r;
  };
  runReportCase(readOnly, {"read-only directory", "77", json(answer({b64(kFirst)})),
                           target("77"), {EACCES, {}}, status(200), {{"771.pdf", "old"}},
                           {{"771.pdf", "old"}}});
}

TEST(PrintResultAll, EachFileIsSyncedIntoItsDirectory) {
  // A directory text of "": the files go to the working directory, which is
  // the one synced.
  ReportCall inWorkingDirectory = [](PrivateVexal& s, const char* id, const char* dir) {
    // The working directory is saved so it can be restored. The call gets "" as its directory
    // text, so its files land in the temporary directory made current by chdir.
    char previous[PATH_MAX];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(dir), 0);
    ReportResult r = printResultAll(s, id, "");
    EXPECT_EQ(chdir(previous), 0);
    return r;
  };
  runReportCase(inWorkingDirectory,
                {"no directory in the path", "77", json(answer({b64(kFirst), b64(kThird)})),
                 target("77"), {0, {"771.pdf", "772.pdf"}}, status(200) + "771.pdf\n772.pdf\n",
                 {{"771.pdf", kFirst}, {"772.pdf", kThird}}});

  // A directory that may be written but not read cannot be opened to be
  // synced: the file stands at its path, but it is not reported as written,
  // since it may not survive a power cut.
  ReportCall writeOnly = [](PrivateVexal& s, const char* id, const char* dir) {
    // Owner write and search without read, for this call only; 0755 comes back before the result
    // is returned.
    chmod(dir, 0300);
    WithoutPermissionOverride unprivileged;
    ReportResult r = printResultAll(s, id, dir);
    chmod(dir, 0755);
    return r;
  };
  runReportCase(writeOnly, {"a directory that cannot be synced", "77",
                            json(answer({b64(kFirst)})), target("77"), {EACCES, {}}, status(200),
                            {{"771.pdf", kFirst}}});
}

TEST(PrintResultAll, WithoutConnectionOrAfterAShortWrite) {
  Output output;
  CallResult got = callUnconnected(
      [](PrivateVexal& s) {
        // code starts at -1 so that the check shows the call itself set ERROR_COMMUNICATION. With
        // no connection, the names come back empty and only one line is printed.
        int code = -1;
        EXPECT_TRUE(s.GetPrintResultAll("77", "/tmp/", &code).empty());
        return CallResult{code, std::nullopt};
      },
      &output);
  EXPECT_EQ(got.code, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, "PrivateVexal::GetPrintResultAll return error\n");

  // An outcome stopped at kWriteFailed, the request not fully sent, handed straight to
  // storeAllReports with no server involved.
  Outcome shortWrite;
  shortWrite.stage = Outcome::kWriteFailed;
  int code = -1;
  // names starts with an entry, so the check shows that this path returns an empty list.
  std::vector<std::string> names{"stale"};
  output = captureOutput([&] { names = storeAllReports(std::move(shortWrite), "77", "/tmp/", &code); });
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_TRUE(names.empty());
  // This line names the code, unlike the "return error" line of the unconnected call above.
  EXPECT_EQ(output.out, "PrivateVexal::GetPrintResultAll return ERROR_COMMUNICATION\n");
}

// Both downloads through the exported functions, the way a caller uses them.
TEST(Reports, ThroughTheExports) {
  // The directory text ends in "/", because the calls join it directly to the file names.
  TempDir dir;
  const std::string directory = dir.path() + "/";
  TestPeer peer;
  // The peer answers in this order: login, the single report as a PDF, the list of two reports,
  // then logout. The requests checked at the end follow the same order.
  peer.script({loginOk(), http(200, kFirst, {{"Content-Type", "application/pdf"}}),
               json(answer({b64(kSecond), b64(kThird)})), logoutOk()});
  int code = -1;
  std::vector<std::string> names;
  int single = -1;
  Output output = captureOutput([&] {
    // Both downloads use the session that login returns. code is set by login and again by
    // GetPrintResultAll, so the check of 0 covers the later call.
    VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
    single = GetPrintResult(session, "2612160001", directory.c_str());
    names = GetPrintResultAll(session, "2612160001", directory.c_str(), &code);
    logout(session);
  });
  EXPECT_EQ(single, 0);
  EXPECT_EQ(code, 0);
  // The ten-character id is sent whole. Each name is the id followed by the report's number from
  // 1, whereas the single report puts "report#" before the id.
  EXPECT_EQ(names, (std::vector<std::string>{"26121600011.pdf", "26121600012.pdf"}));
  EXPECT_EQ(filesIn(dir.path()), (Files{{"report#2612160001.pdf", kFirst},
                                        {"26121600011.pdf", kSecond},
                                        {"26121600012.pdf", kThird}}));
  // Only the single download prints the full path, on the line after "Attempt to create file:".
  // The list prints bare names.
  EXPECT_EQ(output.out, "PrivateVexal::GetPrintResult. Server status: 200\n"
                        "Attempt to create file:\n" + directory + "report#2612160001.pdf\n"
                        "PrivateVexal::GetPrintResult - createFile success!\n" +
                        status(200) + "26121600011.pdf\n26121600012.pdf\n");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(peer.requests(),
            (std::vector<std::string>{
                loginRequest(),
                getRequest("/print.php?action=savereport&id=2612160001&logo&seal"),
                getRequest(target("2612160001")), kLogoutRequest}));
}

}  // namespace
}  // namespace tandrel::test
