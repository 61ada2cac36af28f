// The tandrel program as a user meets it without a service: usage errors,
// help, the user and the password, and a service that cannot be reached.
// Each case runs the real program and checks its exact standard output,
// standard error and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_peer.h"

namespace {

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs the program in `dir` with exactly the environment `env` and `input` as
// standard input (a file, so never a terminal).
Finished runCli(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& input) {
  writeFile(dir + "/.stdin", input);
  std::vector<std::string> argStrings = {TANDREL_CLI};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string in = dir + "/.stdin", out = dir + "/.stdout", err = dir + "/.stderr";

  pid_t pid = fork();
  if (pid == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(dir.c_str()) != 0 || fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 ||
        dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Finished run;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string input;  // standard input
  int status;
  std::string out;
  std::string err;
};

const std::string kUser = "TANDREL_USER=lab01";
const std::string kPassword = "s3cret-pass";
const std::string kHelp = readFile(TANDREL_CLI_TESTDATA "/help.txt");
const std::string kReportHelp = readFile(TANDREL_CLI_TESTDATA "/help_report.txt");
const std::string kUnreachable =
    "Cannot resolve host: no-such-host.invalid\n."
    "tandrel: login failed: result code 105 (ERROR_CONNECT: the host lookup or the TCP "
    "connection failed)\n";

std::string tryHelp(const std::string& message, const std::string& hint = "tandrel --help") {
  return "tandrel: " + message + "\nTry '" + hint + "'.\n";
}

// One row per case: name, arguments, environment, standard input, then the
// exact exit status, standard output and standard error.
// clang-format off
const Case kCases[] = {
    {"Help", {"--help"}, {}, "", 0, kHelp, ""},
    {"HelpShort", {"-h"}, {}, "", 0, kHelp, ""},
    {"HelpCommandWord", {"help"}, {}, "", 0, kHelp, ""},
    {"HelpForCommand", {"help", "report"}, {}, "", 0, kReportHelp, ""},
    {"HelpAfterCommand", {"report", "--help"}, {}, "", 0, kReportHelp, ""},
    {"HelpForUnknownCommand", {"help", "fetch"}, {}, "", 2, "", tryHelp("unknown command fetch")},
    {"NoCommand", {}, {kUser}, "", 2, "", tryHelp("no command given")},
    {"UnknownCommand", {"fetch"}, {kUser}, "", 2, "", tryHelp("unknown command fetch")},
    {"UnknownOptionHidesValue", {"--passwd=hunter2", "pending"}, {kUser}, "", 2, "",
     tryHelp("unknown option --passwd")},
    {"PasswordOptionRefused", {"--password", "hunter2", "pending"}, {kUser}, "", 2, "",
     tryHelp("a password is never given on the command line: use --password-file FILE or "
             "type it when asked")},
    {"OptionWithoutValue", {"pending", "--user"}, {}, "", 2, "", tryHelp("--user needs a value")},
    {"FlagWithValue", {"--pool=yes", "next-number"}, {kUser}, "", 2, "",
     tryHelp("--pool takes no value")},
    {"MissingArgument", {"catalogue"}, {kUser}, "", 2, "",
     tryHelp("catalogue takes 1 argument: NAME", "tandrel help catalogue")},
    {"MissingSecondArgument", {"orders", "2026-12-01"}, {kUser}, "", 2, "",
     tryHelp("orders takes 2 arguments: FROM TO", "tandrel help orders")},
    {"ExtraArgument", {"pending", "now"}, {kUser}, "", 2, "",
     tryHelp("pending takes no arguments", "tandrel help pending")},
    {"DirOnNonReportCommand", {"results", "2612160001", "--dir", "out"}, {kUser}, "", 2, "",
     tryHelp("--dir applies only to report and all-reports", "tandrel help results")},
    {"CountNotANumber", {"free-numbers", "5x"}, {kUser}, "", 2, "",
     "tandrel: not a whole number: 5x\n"},
    {"DateThatDoesNotExist", {"orders", "2026-02-30", "2026-03-01"}, {kUser}, "", 2, "",
     "tandrel: not a date of the form YYYY-MM-DD: 2026-02-30\n"},
    {"DateInAnotherForm", {"orders", "2026-12-01", "16.12.2026"}, {kUser}, "", 2, "",
     "tandrel: not a date of the form YYYY-MM-DD: 16.12.2026\n"},
    {"DateRangeReversed", {"orders", "2026-12-16", "2026-12-01"}, {kUser}, "", 2, "",
     "tandrel: the day 2026-12-16 comes after the day 2026-12-01\n"},
    {"ReportDirMissing", {"all-reports", "2612160001", "--dir", "nowhere"}, {kUser}, "", 2, "",
     "tandrel: not a directory: nowhere\n"},
    {"OrderFileMissing", {"create-order", "missing.xml"}, {kUser}, "", 2, "",
     "tandrel: cannot read missing.xml: No such file or directory\n"},
    {"OrderFileWithNul", {"edit-order", "nul.xml"}, {kUser}, "", 2, "",
     "tandrel: nul.xml holds a NUL byte; an order text cannot\n"},
    {"NoUser", {"--password-file", "pw", "pending"}, {}, "", 2, "",
     tryHelp("no user: give --user LOGIN or set TANDREL_USER")},
    {"EmptyUserOption", {"--user=", "pending"}, {}, "", 2, "",
     tryHelp("no user: give --user LOGIN or set TANDREL_USER")},
    {"HostRefused", {"--host", "lab host", "pending"}, {kUser}, "", 2, "",
     tryHelp("not a host name: \"lab host\"")},
    {"PasswordFileMissing", {"--password-file", "nope", "pending"}, {kUser}, "", 2, "",
     "tandrel: cannot read the password file nope: No such file or directory\n"},
    {"PasswordFileEmptyLine", {"--password-file", "pw_empty", "pending"}, {kUser}, "", 2, "",
     "tandrel: the password file pw_empty has an empty first line\n"},
    {"NoPasswordOnStdin", {"pending"}, {kUser}, "", 2, "",
     "tandrel: no password: give --password-file FILE, type it when asked, or pipe it in\n"},
    // The login fails at the host lookup: everything before it was accepted,
    // and the password appears nowhere.
    {"UnreachableWithPasswordFile",
     {"--host", "no-such-host.invalid", "--user", "lab01", "--password-file", "pw", "pending"},
     {}, "", 1, "", kUnreachable},
    {"UnreachableWithPasswordOnStdin", {"--host=no-such-host.invalid", "results", "2612160001"},
     {kUser}, kPassword + "\n", 1, "", kUnreachable},
    {"UnreachableWithPool",
     {"--pool", "--host", "no-such-host.invalid", "--password-file", "pw", "next-number"},
     {kUser}, "", 1, "", kUnreachable},
    {"UnreachableReport",
     {"report", "2612160001", "--dir", "reports", "--host", "no-such-host.invalid",
      "--password-file", "pw"},
     {kUser}, "", 1, "", kUnreachable},
};
// clang-format on

// Each case runs in a fresh directory holding the files the cases name.
class CliDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tandrel-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    writeFile(dir_ + "/pw", kPassword + "\nnot the password\n");
    writeFile(dir_ + "/pw_empty", "\n" + kPassword + "\n");
    writeFile(dir_ + "/nul.xml", std::string("<request>\0</request>", 20));
    std::filesystem::create_directory(dir_ + "/reports");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

class CliTest : public CliDirTest, public testing::WithParamInterface<Case> {};

TEST_P(CliTest, ExactOutputAndStatus) {
  const Case& c = GetParam();
  Finished run = runCli(dir_, c.args, c.env, c.input);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Against a scripted service: the login succeeds (or not), the operation's
// request goes out as expected, and its answer or result code reaches the
// user exactly.
struct PeerCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<tandrel::test::Reply> replies;  // login, then the operation
  std::string request;                        // first line of the operation's request
  std::string requestEnd;                     // how that request ends
  int status;
  std::string out;
  std::string err;
};

using tandrel::test::http;

const std::string kCookie = "0123456789abcdef0123456789abcdef";
const tandrel::test::Reply kLoggedIn = http(302, "", {{"Set-Cookie", "PHPSESSID=" + kCookie}});

// clang-format off
const PeerCase kPeerCases[] = {
    {"AnswerGetsALineEnd", {"pending"}, {kLoggedIn, http(200, "<pending/>")},
     "GET /plugins/index.php?act=pending HTTP/1.1", "", 0, "<pending/>\n", ""},
    {"AnswerPrintedAsItIs", {"catalogue", "tests"}, {kLoggedIn, http(200, "<tests>\n</tests>\n")},
     "GET /plugins/index.php?act=get-catalog&catalog=tests HTTP/1.1", "", 0, "<tests>\n</tests>\n", ""},
    {"OperationFails", {"results", "2612160001"}, {kLoggedIn, http(404, "<response/>")},
     "POST /plugins/index.php?act=request-result HTTP/1.1",
     "<orderno>2612160001</orderno></request>", 1, "",
     "tandrel: results failed: result code 100 (ERROR_COMMUNICATION: the exchange with the "
     "service failed)\n"},
    {"LibraryRefusesBeforeSending", {"free-numbers", "1001"}, {kLoggedIn},
     "GET /logout.php HTTP/1.1", "", 1, "Try to get 1001 foldernos\n",
     "tandrel: free-numbers failed: result code 201 (ERROR_TOO_MANY_ORDERS: more than 1000 order "
     "numbers asked for)\n"},
    {"ClientInfoSendsBothValues", {"client-info", "2026.12", "2026-12-16 08:00"},
     {kLoggedIn, http(200, "ok")},
     "GET /plugins/index.php?act=send-info&db-version=2026%2E12&update-time=2026%2D12%2D16%2008%3A00 "
     "HTTP/1.1", "", 0, "", ""},
    {"OrdersOfLocalDays", {"orders", "2026-12-01", "2026-12-16"}, {kLoggedIn, http(200, "<orders/>")},
     "POST /plugins/index.php?act=request-orders HTTP/1.1",
     "<date_start>2026/12/01</date_start><date_end>2026/12/16</date_end></request>", 0,
     "<orders/>\n", ""},
    {"ReportSavedAndNamed", {"report", "77", "--dir", "reports"}, {kLoggedIn, http(200, "%PDF-1.4")},
     "GET /print.php?action=savereport&id=77&logo&seal HTTP/1.1", "", 0,
     "PrivateVexal::GetPrintResult. Server status: 200\nAttempt to create file:\n"
     "reports/report#77.pdf\nPrivateVexal::GetPrintResult - createFile success!\n"
     "reports/report#77.pdf\n", ""},
    {"LoginRefused", {"pending"}, {http(200, "<form/>", {{"Content-Type", "text/html"}})},
     "GET /logout.php HTTP/1.1", "", 1, "",
     "tandrel: login failed: result code 103 (ERROR_LOGIN: the service did not accept the "
     "login)\n"},
};
// clang-format on

class CliPeerTest : public CliDirTest, public testing::WithParamInterface<PeerCase> {};

TEST_P(CliPeerTest, RequestAnswerAndStatus) {
  const PeerCase& c = GetParam();
  tandrel::test::TestPeer peer;
  peer.script(c.replies);
  std::vector<std::string> args = {"--host", "localhost",       "--user",
                                   "lab01",  "--password-file", "pw"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The test's CA, and a time zone that fixes which day an instant falls on.
  Finished run = runCli(
      dir_, args, {std::string("SSL_CERT_FILE=") + std::getenv("SSL_CERT_FILE"), "TZ=UTC"}, "");
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  std::vector<std::string> requests = peer.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), c.request);
  const std::string& request = requests[1];
  EXPECT_EQ(request.substr(request.size() - std::min(request.size(), c.requestEnd.size())),
            c.requestEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliPeerTest, testing::ValuesIn(kPeerCases),
                         [](const testing::TestParamInfo<PeerCase>& info) {
                           return info.param.name;
                         });

}  // namespace
