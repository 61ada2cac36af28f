// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The tandrel program against a scripted service: the request goes out as
// expected, standard output holds the answer and nothing else, a failure is
// told in the library's own words with the status that fits it, the time
// limits hold, and Ctrl-C ends the program at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "test_peer.h"
#include "tiny_proxy.h"

namespace tandrel::cli::test {
namespace {

using tandrel::test::http;
using tandrel::test::Identity;
using tandrel::test::raw;
using tandrel::test::Received;
using tandrel::test::cutAfter;
using tandrel::test::Reply;
using tandrel::test::silent;
using namespace std::chrono_literals;

// What the service or the machine does besides answering.
enum class Setting {
  kPlain,
  kConnectHangs,   // the service's listen queue is full: connect() never completes
  kUntrustedPeer,  // its certificate comes from an authority nobody trusts
  kOutputFull,     // standard output is /dev/full
  kOutputClosed,   // standard output is a pipe whose reader has already gone
  kOutputOneLine,  // a pipe whose reader takes the first line and goes, as head -1 does
  kProxy,          // a real HTTP proxy (tinyproxy) at 127.0.0.1:3128, with credentials
};

struct PeerCase {
  const char* name;
  std::vector<std::string> args;  // after --host localhost --user lab01 --password-file pw
  std::vector<Reply> replies;     // login, then the operation
  std::string request;            // first line of the operation's request; "" when none goes out
  int status;
  std::string out;
  std::string err;
  Setting setting = Setting::kPlain;
  std::string input = "";             // standard input
  std::vector<std::string> env = {};  // besides SSL_CERT_FILE and TZ
  bool logsOut = false;               // the logout request follows the operation's
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

const std::string kCookie = "0123456789abcdef0123456789abcdef";
const Reply kLoggedIn = http(302, "", {{"Set-Cookie", "PHPSESSID=" + kCookie}});
const std::string kPdf = "%PDF-1.4\n%%EOF\n";
const std::string kPdfBase64 = "JVBERi0xLjQKJSVFT0YK";
const std::string kTwoReports = "{\"data\":[{\"name\":\"a\",\"pdf\":\"" + kPdfBase64 +
                                "\"},{\"name\":\"b\",\"pdf\":\"" + kPdfBase64 + "\"}]}";
const std::string kTwoNumbers =
    "<orders><orderno>2612160001</orderno><orderno>2612160002</orderno></orders>";
const std::string kResultsRequest = "POST /plugins/index.php?act=request-result HTTP/1.1";
const std::string kNoOrder = "<response><error>no order 2612169999</error></response>";
// A long answer, more than a pipe holds, so that its writer is still writing
// when a reader that wants one line goes.
std::string manyLines() {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "<orderno>" + std::to_string(2612160000 + i) + "</orderno>\n";
  }
  return text;
}
const std::string kManyLines = manyLines();
const std::string kPendingRequest = "GET /plugins/index.php?act=pending HTTP/1.1";
const std::string kNotAProxy = "not a proxy URL: http://[USER:PASSWORD@]HOST[:PORT] expected";
// A proxy URL the library cannot use, with a password that must not show.
const std::string kSocksProxy = "socks5://lab:s3cret@proxy:1080";

// A report id whose file name is taken by a folder in reports/, so that the
// report cannot be written.
const std::string kBlockedId = "13";

// clang-format off
const PeerCase kPeerCases[] = {
    // The answer, and only the answer, on standard output.
    {"AnswerGetsALineEnd", {"pending"}, {kLoggedIn, http(200, "<pending/>")},
     "GET /plugins/index.php?act=pending HTTP/1.1", 0, "<pending/>\n", ""},
    {"AnswerPrintedAsItIs", {"catalogue", "tests"}, {kLoggedIn, http(200, "<tests>\n</tests>\n")},
     "GET /plugins/index.php?act=get-catalog&catalog=tests HTTP/1.1", 0, "<tests>\n</tests>\n", ""},
    {"FreeNumbersWithoutProgressLines", {"free-numbers", "2"},
     {kLoggedIn, http(200, kTwoNumbers)}, "GET /plugins/index.php?act=free-orders&n=2 HTTP/1.1", 0,
     kTwoNumbers + "\n", ""},
    {"VerboseShowsProgressLinesOnStderr", {"-v", "free-numbers", "2"},
     {kLoggedIn, http(200, "<orders/>")},
     "GET /plugins/index.php?act=free-orders&n=2 HTTP/1.1", 0, "<orders/>\n",
     "Try to get 2 foldernos\n"},
    {"CreateOrderRequestHeadOnlyWhenVerbose", {"create-order", "order.xml"},
     {kLoggedIn, http(200, "<response/>")},
     "POST /plugins/index.php?act=request-add HTTP/1.1", 0, "<response/>\n", ""},
    {"CreateOrderRequestHeadWhenVerbose", {"-v", "create-order", "order.xml"},
     {kLoggedIn, http(200, "<response/>")},
     "POST /plugins/index.php?act=request-add HTTP/1.1", 0, "<response/>\n",
     "POST /plugins/index.php?act=request-add HTTP/1.1\r\nHost: localhost\r\nCookie: PHPSESSID=\n"},
    {"ClientInfoSendsBothValues", {"client-info", "2026.12", "2026-12-16 08:00"},
     {kLoggedIn, http(200, "ok")},
     "GET /plugins/index.php?act=send-info&db-version=2026%2E12"
     "&update-time=2026%2D12%2D16%2008%3A00 HTTP/1.1", 0, "", ""},
    {"OrdersOfLocalDays", {"orders", "2026-12-01", "2026-12-16"},
     {kLoggedIn, http(200, "<orders/>")},
     "POST /plugins/index.php?act=request-orders HTTP/1.1", 0, "<orders/>\n", ""},
    {"ReportPathPrintedOnce", {"report", "77", "--dir", "reports"}, {kLoggedIn, http(200, kPdf)},
     "GET /print.php?action=savereport&id=77&logo&seal HTTP/1.1", 0, "reports/report#77.pdf\n", ""},
    {"ReportInTheWorkingDirectory", {"report", "77"}, {kLoggedIn, http(200, kPdf)},
     "GET /print.php?action=savereport&id=77&logo&seal HTTP/1.1", 0, "report#77.pdf\n", ""},
    {"ReportVerbose", {"--verbose", "report", "77", "--dir=reports/"}, {kLoggedIn, http(200, kPdf)},
     "GET /print.php?action=savereport&id=77&logo&seal HTTP/1.1", 0, "reports/report#77.pdf\n",
     "PrivateVexal::GetPrintResult. Server status: 200\nAttempt to create file:\n"
     "reports/report#77.pdf\nPrivateVexal::GetPrintResult - createFile success!\n"},
    {"AllReportsPathsOnceEach", {"all-reports", "77", "--dir", "reports"},
     {kLoggedIn, http(200, kTwoReports, {{"Content-Type", "application/json"}})},
     "GET /print.php?action=saveallreports&id=77&logo&seal HTTP/1.1", 0,
     "reports/771.pdf\nreports/772.pdf\n", ""},
    {"PasswordFromStdin", {"--password-file", "-", "pending"}, {kLoggedIn, http(200, "<pending/>")},
     "GET /plugins/index.php?act=pending HTTP/1.1", 0, "<pending/>\n", "", Setting::kPlain,
     kPassword + "\n"},
    // Through an HTTP proxy: the same requests, the same answer.
    {"ThroughAProxy", {"--proxy", "http://lab:pr0xy-pw@127.0.0.1:3128", "pending"},
     {kLoggedIn, http(200, "<pending/>")},
     "GET /plugins/index.php?act=pending HTTP/1.1", 0, "<pending/>\n", "", Setting::kProxy},
    {"ProxyRefusesTheCredentials", {"--proxy", "http://lab:wrong-pw@127.0.0.1:3128", "pending"},
     {}, "", 4, "",
     "tandrel: the proxy 127.0.0.1:3128 refused the tunnel to localhost:443: 401 Unauthorized\n",
     Setting::kProxy},
    {"ProxyOutOfReach", {"--proxy", "http://127.0.0.1:3999", "pending"}, {}, "", 4, "",
     "tandrel: the proxy is out of reach: cannot connect to 127.0.0.1:3999 (127.0.0.1): "
     "Connection refused (111)\n"},
    // The service says no: status 1, in its own words.
    {"RefusedInTheServicesWords", {"results", "2612169999"}, {kLoggedIn, http(404, kNoOrder)},
     kResultsRequest, 1, "", "tandrel: localhost:443 answered 404 Not Found: " + kNoOrder + "\n"},
    {"RefusedQuietly", {"-q", "results", "2612169999"}, {kLoggedIn, http(404, kNoOrder)},
     kResultsRequest, 1, "", ""},
    {"RefusedVerbose", {"-v", "results", "2612169999"}, {kLoggedIn, http(404, kNoOrder)},
     kResultsRequest, 1, "",
     "tandrel: localhost:443 answered 404 Not Found: " + kNoOrder + "\n"
     "tandrel: results failed: result code 100 (ERROR_COMMUNICATION: the exchange with the "
     "service failed)\n"},
    {"RefusedReport", {"report", "2612169999"}, {kLoggedIn, http(404, kNoOrder)},
     "GET /print.php?action=savereport&id=2612169999&logo&seal HTTP/1.1", 1, "",
     "tandrel: localhost:443 answered 404 Not Found: " + kNoOrder + "\n"},
    {"EmptyReportList", {"all-reports", "77"},
     {kLoggedIn, http(200, "{\"data\":[]}", {{"Content-Type", "application/json"}})},
     "GET /print.php?action=saveallreports&id=77&logo&seal HTTP/1.1", 1, "",
     "tandrel: the report list is empty\n"},
    {"LoginRefused", {"pending"}, {http(200, "<form/>", {{"Content-Type", "text/html"}})},
     "", 3, "", "tandrel: the service at localhost:443 refused the login (status 200 OK)\n"},
    // A front server whose service is down answers the login: not a wrong
    // password, but a service out of reach.
    {"LoginMeetsAFailingService", {"pending"},
     {raw("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\n"
          "Content-Length: 5\r\n\r\ndown\n")},
     "", 4, "",
     "tandrel: the service at localhost:443 could not be reached: the login was answered with "
     "503 Service Unavailable, a failure of the service or of a server in front of it\n"},
    // The exchange breaks: status 4.
    {"AnswerCutShort", {"pending"}, {kLoggedIn, cutAfter(http(200, "<pending/>"), 20)},
     "GET /plugins/index.php?act=pending HTTP/1.1", 4, "",
     "tandrel: the answer of localhost:443 could not be read: the service closed the connection "
     "while sending its answer\n"},
    {"AnswerNotHttp", {"pending"}, {kLoggedIn, raw("SSH-2.0-OpenSSH_9.2\r\n\r\n")},
     "GET /plugins/index.php?act=pending HTTP/1.1", 4, "",
     "tandrel: the answer of localhost:443 could not be read: the answer is not a well-formed "
     "HTTP response\n"},
    {"ServiceSilentPastTheTimeout", {"--timeout", "0.2", "pending"},
     {kLoggedIn, silent()},
     "GET /plugins/index.php?act=pending HTTP/1.1", 4, "",
     "tandrel: the answer of localhost:443 could not be read: the service sent nothing for 200 ms "
     "(the stall limit) while sending its answer\n"},
    {"ConnectPastTheTimeout", {"--connect-timeout=0.3", "pending"}, {}, "", 4, "",
     "tandrel: cannot connect to localhost:443 (127.0.0.1): Connection timed out (110)\n",
     Setting::kConnectHangs},
    {"CertificateNotTrusted", {"pending"}, {}, "", 4, "", 
     "tandrel: the certificate of localhost:443 is not accepted: unable to get local issuer "
     "certificate\n",
     Setting::kUntrustedPeer},
    // Local files: status 5.
    {"ReportCannotBeWritten", {"report", kBlockedId, "--dir", "reports"},
     {kLoggedIn, http(200, kPdf)},
     "GET /print.php?action=savereport&id=13&logo&seal HTTP/1.1", 5, "",
     "tandrel: cannot write the report file reports/report#13.pdf: Is a directory\n"},
    {"SomeReportsCannotBeWritten", {"all-reports", kBlockedId, "--dir", "reports"},
     {kLoggedIn, http(200, kTwoReports, {{"Content-Type", "application/json"}})},
     "GET /print.php?action=saveallreports&id=13&logo&seal HTTP/1.1", 5, "reports/131.pdf\n",
     "tandrel: cannot write the report file reports/132.pdf: Is a directory\n"},
    {"StandardOutputFull", {"pending"}, {kLoggedIn, http(200, "<pending/>")},
     "GET /plugins/index.php?act=pending HTTP/1.1", 5, "",
     "tandrel: cannot write the answer to standard output: No space left on device\n",
     Setting::kOutputFull, "", {}, true},
    // A reader that stops early: the program is not killed by the broken
    // pipe, says so, gives status 5 and still logs out.
    {"StandardOutputReaderGone", {"pending"}, {kLoggedIn, http(200, "<pending/>")},
     kPendingRequest, 5, "", "tandrel: cannot write the answer to standard output: Broken pipe\n",
     Setting::kOutputClosed, "", {}, true},
    {"StandardOutputReaderTakesOneLine", {"free-numbers", "1000"},
     {kLoggedIn, http(200, kManyLines)}, "GET /plugins/index.php?act=free-orders&n=1000 HTTP/1.1",
     5, "<orderno>2612160000</orderno>\n",
     "tandrel: cannot write the answer to standard output: Broken pipe\n",
     Setting::kOutputOneLine, "", {}, true},
    {"StandardOutputReaderGoneQuietly", {"-q", "pending"}, {kLoggedIn, http(200, "<pending/>")},
     kPendingRequest, 5, "", "", Setting::kOutputClosed, "", {}, true},
    // The proxy of the environment: one the library cannot use is a mistake
    // in the configuration, told before anything is sent, naming the
    // variable and never its value.
    {"EnvironmentProxyNotHttp", {"pending"}, {}, "", 2, "", "tandrel: https_proxy: " + kNotAProxy + "\n",
     Setting::kPlain, "", {"https_proxy=" + kSocksProxy}},
    {"EnvironmentProxyPortOutOfRange", {"pending"}, {}, "", 2, "",
     "tandrel: HTTPS_PROXY: " + kNotAProxy + "\n", Setting::kPlain, "",
     {"HTTPS_PROXY=http://lab:s3cret@127.0.0.1:99999"}},
    {"EnvironmentProxyWithoutHost", {"pending"}, {}, "", 2, "",
     "tandrel: https_proxy: " + kNotAProxy + "\n", Setting::kPlain, "",
     {"https_proxy=http://:3128"}},
    {"EnvironmentProxyLowerCaseFirst", {"pending"}, {}, "", 2, "",
     "tandrel: https_proxy: " + kNotAProxy + "\n", Setting::kPlain, "",
     {"https_proxy=" + kSocksProxy, "HTTPS_PROXY=http://127.0.0.1:3128"}},
    {"EnvironmentProxyEmptyLowerCase", {"pending"}, {}, "", 2, "",
     "tandrel: HTTPS_PROXY: " + kNotAProxy + "\n", Setting::kPlain, "",
     {"https_proxy=", "HTTPS_PROXY=" + kSocksProxy}},
    {"EnvironmentProxyQuietStillExplained", {"-q", "pending"}, {}, "", 2, "",
     "tandrel: https_proxy: " + kNotAProxy + "\n", Setting::kPlain, "",
     {"https_proxy=" + kSocksProxy}},
    {"ProxyOptionNotHttp", {"--proxy", kSocksProxy, "pending"}, {}, "", 2, "", tryHelp(kNotAProxy)},
    // An unusable proxy the library would not use anyway is no mistake.
    {"EnvironmentProxyUnusedForAHostInNoProxy", {"pending"}, {kLoggedIn, http(200, "<pending/>")},
     kPendingRequest, 0, "<pending/>\n", "", Setting::kPlain, "",
     {"https_proxy=" + kSocksProxy, "no_proxy=example.org, .LocalHost"}, true},
    {"EnvironmentProxyUnusedForAHostInUpperCaseNoProxy", {"pending"},
     {kLoggedIn, http(200, "<pending/>")}, kPendingRequest, 0, "<pending/>\n", "", Setting::kPlain,
     "", {"HTTPS_PROXY=" + kSocksProxy, "NO_PROXY=*"}, true},
    {"EnvironmentProxyStillUsedForAnotherHost", {"pending"}, {}, "", 2, "",
     "tandrel: https_proxy: " + kNotAProxy + "\n", Setting::kPlain, "",
     {"https_proxy=" + kSocksProxy, "no_proxy=notlocalhost,host"}},
    {"EnvironmentProxyOverriddenByTheOption", {"--proxy=", "pending"},
     {kLoggedIn, http(200, "<pending/>")}, kPendingRequest, 0, "<pending/>\n", "", Setting::kPlain,
     "", {"https_proxy=" + kSocksProxy}, true},
    // The environment may leave out the scheme.
    {"EnvironmentProxyWithoutScheme", {"pending"}, {kLoggedIn, http(200, "<pending/>")},
     kPendingRequest, 0, "<pending/>\n", "", Setting::kProxy, "",
     {"https_proxy=lab:pr0xy-pw@127.0.0.1:3128"}, true},
};
// clang-format on

// Standard output as a pipe, for the cases that need one: a reader gone
// before the program starts, or one that takes the first line and goes.
class PipeReader {
 public:
  explicit PipeReader(Setting setting) {
    if (setting != Setting::kOutputClosed && setting != Setting::kOutputOneLine) return;
    if (pipe2(fds_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      fds_[0] = fds_[1] = -1;
      return;
    }
    active_ = true;
    if (setting == Setting::kOutputClosed) {
      closeEnd(0);
      return;
    }
    thread_ = std::thread([this] {
      char c = 0;
      while (read_.find('\n') == std::string::npos && ::read(fds_[0], &c, 1) == 1) read_ += c;
      closeEnd(0);
    });
  }
  ~PipeReader() { finish(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool pipe() const { return active_; }
  int writingEnd() const { return fds_[1]; }
  // After the program ended: our copy of the writing end goes, the reader
  // stops.
  void finish() {
    closeEnd(1);
    if (thread_.joinable()) thread_.join();
  }
  const std::string& read() const { return read_; }

 private:
  void closeEnd(int end) {
    if (fds_[end] >= 0) close(fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2] = {-1, -1};
  bool active_ = false;
  std::thread thread_;
  std::string read_;
};

class CliServiceTest : public CliDirTest, public testing::WithParamInterface<PeerCase> {};

// --verbose adds one line per exchange, marked "* ", whose milliseconds vary:
// those lines are taken out of standard error and checked by their form.
std::vector<std::string> takeExchangeLines(std::string* err) {
  std::vector<std::string> taken;
  std::string rest;
  size_t start = 0;
  while (start < err->size()) {
    size_t end = err->find('\n', start);
    end = end == std::string::npos ? err->size() : end + 1;
    std::string line = err->substr(start, end - start);
    if (line.compare(0, 2, "* ") == 0) {
      taken.push_back(line.substr(0, line.find('\n')));
    } else {
      rest += line;
    }
    start = end;
  }
  *err = rest;
  return taken;
}

TEST_P(CliServiceTest, RequestAnswerAndStatus) {
  const PeerCase& c = GetParam();
  std::filesystem::create_directories(dir() + "/reports/report#" + kBlockedId + ".pdf");
  std::filesystem::create_directories(dir() + "/reports/" + kBlockedId + "2.pdf");
  tandrel::test::TestPeer peer(c.setting == Setting::kUntrustedPeer ? Identity::UntrustedLocalhost
                                                                    : Identity::Localhost);
  peer.script(c.replies);
  if (c.setting == Setting::kConnectHangs) peer.stallAccepts(true);
  std::unique_ptr<tandrel::test::TinyProxy> proxy;
  if (c.setting == Setting::kProxy) {
    proxy = std::make_unique<tandrel::test::TinyProxy>(
        tandrel::test::TinyProxy::Options{3128, {443}, "lab", "pr0xy-pw"});
  }
  std::vector<std::string> args = {"--host", "localhost",       "--user",
                                   "lab01",  "--password-file", "pw"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The test's CA, and a time zone that fixes which day an instant falls on.
  Launch launch{args,
                {std::string("SSL_CERT_FILE=") + std::getenv("SSL_CERT_FILE"), "TZ=UTC"},
                c.input,
                -1,
                c.setting == Setting::kOutputFull ? "/dev/full" : ""};
  launch.env.insert(launch.env.end(), c.env.begin(), c.env.end());
  PipeReader reader(c.setting);
  launch.outputFd = reader.writingEnd();
  Finished run = this->run(launch);
  reader.finish();
  EXPECT_EQ(run.status, c.status);
  EXPECT_FALSE(run.signaled);
  EXPECT_EQ(reader.pipe() ? reader.read() : run.out, c.out);
  std::vector<std::string> exchanges = takeExchangeLines(&run.err);
  EXPECT_EQ(run.err, c.err);
  const bool verbose = std::find_if(c.args.begin(), c.args.end(), [](const std::string& a) {
                         return a == "-v" || a == "--verbose";
                       }) != c.args.end();
  if (verbose) {
    // The login on a new connection, the command's request and the logout
    // on the same one (answered as the script runs out: 500).
    ASSERT_EQ(exchanges.size(), 3u) << run.err;
    const std::string form = ", [0-9]+ bytes out, [0-9]+ bytes in, [0-9]+ ms, localhost:443, ";
    EXPECT_TRUE(std::regex_match(
        exchanges[0], std::regex("\\* POST /login\\.php -> 302" + form + "new connection")))
        << exchanges[0];
    const std::string target = c.request.substr(0, c.request.rfind(" HTTP/1.1"));
    EXPECT_EQ(exchanges[1].compare(0, target.size() + 6, "* " + target + " -> "), 0)
        << exchanges[1];
    EXPECT_TRUE(std::regex_match(exchanges[1], std::regex(".*" + form + "open connection")))
        << exchanges[1];
    EXPECT_TRUE(std::regex_match(
        exchanges[2], std::regex("\\* GET /logout\\.php -> [0-9]+" + form + "open connection")))
        << exchanges[2];
  } else {
    EXPECT_EQ(exchanges, std::vector<std::string>{});
  }
  if (proxy) {
    EXPECT_EQ(proxy->tunnels(), c.status == 2 ? std::vector<std::string>{}
                                              : std::vector<std::string>{"localhost:443"});
  }
  // A mistake in what the program was given sends nothing: it does not even
  // connect.
  if (c.status == 2) {
    EXPECT_EQ(peer.connections(), 0);
  }
  // Every limit in play is under a second; a minute means one was not kept.
  EXPECT_LT(run.took, 60s);
  std::vector<std::string> requests = peer.requests();
  if (!requests.empty()) {
    // The password reached the service as it was read, and only there.
    EXPECT_NE(requests[0].find("&password=s3cret%2Dpass"), std::string::npos);
  }
  if (c.request.empty()) {
    EXPECT_LE(requests.size(), 2u);  // at most the login and the logout
  } else {
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), c.request);
  }
  if (c.logsOut) {
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].substr(0, requests[2].find("\r\n")), "GET /logout.php HTTP/1.1");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliServiceTest, testing::ValuesIn(kPeerCases),
                         [](const testing::TestParamInfo<PeerCase>& info) {
                           return info.param.name;
                         });

// Ctrl-C ends the program at once, with status 130 and nothing said; at the
// password prompt the terminal gets its echo back first. During an exchange
// the session is still logged out, on a new connection since the cancelled
// exchange left its own out of step.
struct InterruptCase {
  const char* name;
  bool atPrompt;    // else during an exchange the service never answers
  std::string err;  // standard error, a file (the prompt goes there too)
  std::vector<std::string> requests;  // the first line of each the service saw
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

const InterruptCase kInterruptCases[] = {
    {"DuringAnExchange", false, "",
     {"POST /login.php HTTP/1.1", kPendingRequest, "GET /logout.php HTTP/1.1"}},
    {"AtThePasswordPrompt", true, "Password for lab01: \n", {}},
};

// A pseudo-terminal for standard input, as a user's shell would give.
class Terminal {
 public:
  Terminal() {
    master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int slave() const { return slave_; }
  bool echoes() const {
    termios settings{};
    return tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

class CliInterruptTest : public CliDirTest, public testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterruptTest, ExitsAtOnceWith130) {
  const InterruptCase& c = GetParam();
  tandrel::test::TestPeer peer;
  peer.script({kLoggedIn, silent(), http(200, "bye")});
  Terminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  ASSERT_TRUE(terminal.echoes());
  std::vector<std::string> args = {"--host", "localhost", "--user", "lab01"};
  if (!c.atPrompt) args.insert(args.end(), {"--password-file", "pw"});
  args.push_back("pending");
  pid_t pid = start({args,
                     {std::string("SSL_CERT_FILE=") + std::getenv("SSL_CERT_FILE")},
                     "",
                     c.atPrompt ? terminal.slave() : -1,
                     ""});
  ASSERT_GT(pid, 0);
  // Waits for the moment to press Ctrl-C: the echo turned off at the prompt,
  // or the request sent and its answer awaited.
  bool ready = false;
  for (int i = 0; i < 3000 && !ready; ++i) {
    ready = c.atPrompt ? !terminal.echoes() : peer.waitForRequests(2, 10ms);
    if (!ready) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ready);
  auto pressed = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  Finished run = finish(pid);
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 30s);
  EXPECT_FALSE(run.signaled);  // it exited by itself, as the default action would not
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, c.err);
  EXPECT_TRUE(terminal.echoes());
  std::vector<Received> received = peer.received();
  std::vector<std::string> lines;
  for (const Received& r : received) lines.push_back(r.bytes.substr(0, r.bytes.find("\r\n")));
  EXPECT_EQ(lines, c.requests);
  if (!c.requests.empty()) {
    EXPECT_NE(received.back().bytes.find("\r\nCookie: PHPSESSID=" + kCookie + "\r\n"),
              std::string::npos);
    EXPECT_EQ(received.back().connection, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliInterruptTest, testing::ValuesIn(kInterruptCases),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tandrel::cli::test
