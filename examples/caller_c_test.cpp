// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Runs the plain C example caller as its own process against the scripted
// peer (a child shares the test's private network and trusted CA) and holds
// it to the exact lines it prints, the requests it makes and the report
// files it leaves.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "temp_files.h"

namespace tandrel::test {
namespace {

struct CallerRun {
  std::string out;  // standard output; standard error is left to the test's own
  int status;       // the exit status, or -1 when it did not exit
};

CallerRun runCaller(const std::string& arguments) {
  CallerRun run{"", -1};
  const std::string command = std::string(TANDREL_C_CALLER) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

bool has(const Received& r, const char* text) { return r.bytes.find(text) != std::string::npos; }

TEST(CallerC, WorksThroughTheOperationsAndTheTwins) {
  TempDir dir;
  TestPeer peer;
  peer.handle([](const Received& r) {
    if (has(r, "POST /login.php")) return loginOk();
    if (has(r, "catalog=tests")) return http(200, "<tests><test code=\"GLU\"/></tests>");
    if (has(r, "act=free-orders")) return http(200, "<orderno>2612160001</orderno>");
    if (has(r, "act=request-result")) return http(200, "<results/>");
    if (has(r, "act=send-info")) return http(200, "");
    if (has(r, "saveallreports")) {
      // "%PDF-1 first" and "%PDF-2 second"
      return http(200,
                  "{\"data\":[{\"pdf\":\"JVBERi0xIGZpcnN0\"},{\"pdf\":\"\"},"
                  "{\"pdf\":\"JVBERi0yIHNlY29uZA==\"}]}");
    }
    if (has(r, "GET /logout.php")) return logoutOk();
    return http(404, "not found");
  });

  CallerRun run = runCaller("lab01 secret localhost " + dir.directory());

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "logged in as lab01\n"
            "tests catalogue:       <tests><test code=\"GLU\"/></tests>\n"
            "  received:            33 of 33 bytes\n"
            "unknown catalogue:     failed with result code 200\n"
            "  because:             unknown catalogue \"colours\": the catalogues are bio, "
            "tests, containertypes and panels\n"
            "Try to get 1 foldernos\n"
            "next order number:     2612160001\n"
            "results:               <results/>\n"
            "client info sent:      0\n"
            "PrivateVexal::GetPrintResultAll. Server status: 200\n"
            "26121600011.pdf\n"
            "26121600012.pdf\n"
            "all reports:           result code 0\n"
            "  26121600011.pdf\n"
            "  26121600012.pdf\n"
            "logged out\n");
  EXPECT_EQ(filesIn(dir.path()),
            (Files{{"26121600011.pdf", "%PDF-1 first"}, {"26121600012.pdf", "%PDF-2 second"}}));
  peer.waitForQuiet();
  EXPECT_EQ(
      peer.requests(),
      (std::vector<std::string>{
          loginRequest(), getRequest("/plugins/index.php?act=get-catalog&catalog=tests"),
          getRequest("/plugins/index.php?act=free-orders&n=1"),
          postRequest("/plugins/index.php?act=request-result",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request>"
                      "<orderno>2612160001</orderno></request>"),
          getRequest("/plugins/index.php?act=send-info&db-version=2026%2E12"
                     "&update-time=2026%2D12%2D16%2008%3A00"),
          getRequest("/print.php?action=saveallreports&id=2612160001&logo&seal"), kLogoutRequest}));
}

TEST(CallerC, ARefusedLoginIsExplainedAndTheSessionStillEnded) {
  TestPeer peer;
  peer.script({http(200, "<form/>", {{"Content-Type", "text/html"}}), logoutOk()});

  CallerRun run = runCaller("lab01 wrong");

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.out,
      "login failed with result code 103\n"
      "  because:             the service at localhost:443 refused the login (status 200 OK)\n");
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{loginRequest("login=lab01&password=wrong"),
                                                       getRequest("/logout.php", "")}));
}

}  // namespace
}  // namespace tandrel::test
