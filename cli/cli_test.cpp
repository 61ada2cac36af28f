// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The tandrel program as a user meets it without a service: usage errors,
// help, the local checks of arguments, the configuration file and the
// environment, the password, and a service that cannot be reached. Each case
// runs the real program and checks its exact standard output, standard error
// and exit status.
#include <gtest/gtest.h>
#include <netdb.h>

#include <filesystem>
#include <string>
#include <vector>

#include <tandrel.h>

#include "cli_runner.h"

namespace tandrel::cli::test {
namespace {

const std::string kNoSuchHost = "no-such-host.invalid";

// The resolver's own words for a name it cannot resolve, here.
std::string unresolved(const std::string& host) {
  addrinfo* found = nullptr;
  int error = getaddrinfo(host.c_str(), "443", nullptr, &found);
  if (found != nullptr) freeaddrinfo(found);
  return error != 0 ? gai_strerror(error) : "resolved after all";
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // besides HOME=@DIR@
  std::string config;            // @DIR@/.config/tandrel/config when not empty
  std::string input;             // standard input
  int status;
  std::string out;
  std::string err;  // "@DIR@" stands for the case's folder, "@UNRESOLVED@" as below
};

// The library's own account of its version, as the program prints it.
std::string libraryVersion() {
  char* text = GetLibraryVersion();
  std::string version = text != nullptr ? text : "";
  FreeString(text);
  return version;
}

std::string expanded(std::string text, const std::string& dir) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"@DIR@", dir},
                                 {"@UNRESOLVED@", unresolved(kNoSuchHost)},
                                 {"@LIBRARY@", libraryVersion()}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kUser = "TANDREL_USER=lab01";
const std::string kHelp = readFile(TANDREL_CLI_TESTDATA "/help.txt");
const std::string kReportHelp = readFile(TANDREL_CLI_TESTDATA "/help_report.txt");
const std::string kConfig = "@DIR@/.config/tandrel/config";
// The login fails at the host lookup: everything before it was accepted.
// "@UNRESOLVED@" stands for the resolver's words, which are only known once
// the test runs in its own network namespace.
const std::string kUnreachable = "tandrel: cannot resolve host " + kNoSuchHost + ": @UNRESOLVED@\n";
const std::string kNoUser =
    "no user: give --user LOGIN, set TANDREL_USER, or put user = LOGIN in the configuration file";

// One row per case: name, arguments, environment, configuration file,
// standard input, then the exact exit status, standard output and standard
// error.
// clang-format off
const Case kCases[] = {
    // Help and version.
    {"Help", {"--help"}, {}, "", "", 0, kHelp, ""},
    {"HelpShort", {"-h"}, {}, "", "", 0, kHelp, ""},
    {"HelpCommandWord", {"help"}, {}, "", "", 0, kHelp, ""},
    {"HelpForCommand", {"help", "report"}, {}, "", "", 0, kReportHelp, ""},
    {"HelpAfterCommand", {"report", "--help"}, {}, "", "", 0, kReportHelp, ""},
    {"HelpInABundle", {"-qh", "report"}, {}, "", "", 0, kReportHelp, ""},
    {"Version", {"--version"}, {}, "", "", 0,
     "tandrel " TANDREL_CLI_VERSION "\nlibTandrel @LIBRARY@\n", ""},
    // The command line's shape.
    {"HelpForUnknownCommand", {"help", "fetch"}, {}, "", "", 2, "",
     tryHelp("unknown command fetch")},
    {"NoCommand", {}, {kUser}, "", "", 2, "", tryHelp("no command given")},
    {"UnknownCommand", {"fetch"}, {kUser}, "", "", 2, "", tryHelp("unknown command fetch")},
    {"MistypedCommand", {"catalog", "tests"}, {kUser}, "", "", 2, "",
     tryHelp("unknown command catalog; did you mean catalogue?")},
    {"SwappedLettersInCommand", {"pendnig"}, {kUser}, "", "", 2, "",
     tryHelp("unknown command pendnig; did you mean pending?")},
    {"UnknownShortOption", {"-x", "pending"}, {kUser}, "", "", 2, "", tryHelp("unknown option -x")},
    {"UnknownOptionInABundle", {"-qx", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("unknown option -x")},
    {"MistypedLongOption", {"--hots", "lab.example.org", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("unknown option --hots; did you mean --host?")},
    {"UnknownOptionHidesValue", {"--passwd=hunter2", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("unknown option --passwd")},
    {"PasswordOptionRefused", {"--password", "hunter2", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("a password is never given on the command line: use --password-file FILE or "
             "type it when asked")},
    {"OptionWithoutValue", {"pending", "--user"}, {}, "", "", 2, "",
     tryHelp("--user needs a value")},
    {"FlagWithValue", {"--pool=yes", "next-number"}, {kUser}, "", "", 2, "",
     tryHelp("--pool takes no value")},
    {"QuietAndVerbose", {"-q", "--verbose", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("--quiet and --verbose cannot be used together")},
    {"MissingArgument", {"catalogue"}, {kUser}, "", "", 2, "",
     tryHelp("catalogue takes 1 argument: NAME", "tandrel help catalogue")},
    {"MissingSecondArgument", {"orders", "2026-12-01"}, {kUser}, "", "", 2, "",
     tryHelp("orders takes 2 arguments: FROM TO", "tandrel help orders")},
    {"ExtraArgument", {"pending", "now"}, {kUser}, "", "", 2, "",
     tryHelp("pending takes no arguments", "tandrel help pending")},
    {"DirOnNonReportCommand", {"results", "2612160001", "--dir", "out"}, {kUser}, "", "", 2, "",
     tryHelp("--dir applies only to report and all-reports", "tandrel help results")},
    // Arguments checked before the login.
    {"CountNotANumber", {"free-numbers", "5x"}, {kUser}, "", "", 2, "",
     "tandrel: COUNT must be a whole number from 1 to 1000: 5x\n"},
    {"CountZero", {"free-numbers", "0"}, {kUser}, "", "", 2, "",
     "tandrel: COUNT must be a whole number from 1 to 1000: 0\n"},
    {"CountAboveTheLimit", {"free-numbers", "1001"}, {kUser}, "", "", 2, "",
     "tandrel: COUNT must be a whole number from 1 to 1000: 1001\n"},
    {"UnknownCatalogue", {"catalogue", "colours"}, {kUser}, "", "", 2, "",
     "tandrel: unknown catalogue colours: use bio, tests, containertypes or panels\n"},
    {"MistypedCatalogue", {"catalogue", "tset"}, {kUser}, "", "", 2, "",
     "tandrel: unknown catalogue tset; did you mean tests?\n"},
    {"ReportIdWithSlash", {"report", "../2612160001"}, {kUser}, "", "", 2, "",
     "tandrel: ID must not contain / or \\: ../2612160001\n"},
    {"ReportIdWithBackslash", {"all-reports", "..\\2612160001"}, {kUser}, "", "", 2, "",
     "tandrel: ID must not contain / or \\: ..\\2612160001\n"},
    {"ReportIdEmpty", {"report", ""}, {kUser}, "", "", 2, "", "tandrel: ID is empty\n"},
    // Names Windows would take for a drive, a data stream or a device, or trim.
    {"ReportIdWithColon", {"report", "C:1"}, {kUser}, "", "", 2, "",
     "tandrel: ID must not contain : (a drive or data stream on Windows): C:1\n"},
    {"ReportIdWithControlCharacter", {"all-reports", "77\x1b[2J"}, {kUser}, "", "", 2, "",
     "tandrel: ID must not contain a control character\n"},
    {"ReportIdDevice", {"report", "nul.pdf"}, {kUser}, "", "", 2, "",
     "tandrel: ID is the name of a Windows device: nul.pdf\n"},
    {"ReportIdDeviceWithSuperscript", {"all-reports", "Com\xc2\xb2"}, {kUser}, "", "", 2, "",
     "tandrel: ID is the name of a Windows device: Com\xc2\xb2\n"},
    {"ReportIdEndingInADot", {"report", "77."}, {kUser}, "", "", 2, "",
     "tandrel: ID must not end in a dot or a blank: 77.\n"},
    {"DateThatDoesNotExist", {"orders", "2026-02-30", "2026-03-01"}, {kUser}, "", "", 2, "",
     "tandrel: not a date of the form YYYY-MM-DD: 2026-02-30\n"},
    {"DateInAnotherForm", {"orders", "2026-12-01", "16.12.2026"}, {kUser}, "", "", 2, "",
     "tandrel: not a date of the form YYYY-MM-DD: 16.12.2026\n"},
    {"DateAfterTheLastInstant", {"orders", "2026-12-01", "2038-01-20"}, {kUser}, "", "", 2, "",
     "tandrel: date outside 1970-01-01 .. 2038-01-18: 2038-01-20\n"},
    {"DateBeforeTheFirstInstant", {"orders", "1969-12-31", "2026-12-01"}, {kUser}, "", "", 2, "",
     "tandrel: date outside 1970-01-01 .. 2038-01-18: 1969-12-31\n"},
    {"DateRangeReversed", {"orders", "2026-12-16", "2026-12-01"}, {kUser}, "", "", 2, "",
     "tandrel: the day 2026-12-16 comes after the day 2026-12-01\n"},
    {"ReportDirMissing", {"all-reports", "2612160001", "--dir", "nowhere"}, {kUser}, "", "", 2, "",
     "tandrel: not a directory: nowhere\n"},
    {"OrderFileMissing", {"create-order", "missing.xml"}, {kUser}, "", "", 5, "",
     "tandrel: cannot read missing.xml: No such file or directory\n"},
    {"OrderFileIsADirectory", {"create-order", "reports"}, {kUser}, "", "", 2, "",
     "tandrel: FILE is a directory: reports\n"},
    {"OrderFileEmpty", {"edit-order", "empty.xml"}, {kUser}, "", "", 2, "",
     "tandrel: FILE is empty: empty.xml\n"},
    {"OrderFileWithNul", {"edit-order", "nul.xml"}, {kUser}, "", "", 2, "",
     "tandrel: nul.xml holds a NUL byte; an order text cannot\n"},
    {"QuietStillExplainsMistakes", {"-q", "free-numbers", "0"}, {kUser}, "", "", 2, "",
     "tandrel: COUNT must be a whole number from 1 to 1000: 0\n"},
    {"QuietFileProblem", {"-q", "create-order", "missing.xml"}, {kUser}, "", "", 5, "", ""},
    // Host, time limits and user.
    {"HostRefused", {"--host", "lab host", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("not a host name: \"lab host\"")},
    {"EmptyHostRefused", {"--host=", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("not a host name: \"\"")},
    {"HostFromEnvironmentRefused", {"pending"}, {kUser, "TANDREL_HOST=lab host"}, "", "", 2, "",
     "tandrel: TANDREL_HOST: not a host name: \"lab host\"\n"},
    {"ProxyNotAnHttpUrl", {"--proxy", "socks5://lab:s3cret@proxy:1080", "pending"}, {kUser}, "",
     "", 2, "", tryHelp("not a proxy URL: http://[USER:PASSWORD@]HOST[:PORT] expected")},
    {"ProxyFromTheFileNotAnHttpUrl", {"pending"}, {kUser}, "proxy = ftp://proxy:21\n", "", 2, "",
     "tandrel: " + kConfig + ":1: not a proxy URL: http://[USER:PASSWORD@]HOST[:PORT] expected\n"},
    {"TimeoutNotANumber", {"--timeout", "1m", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("--timeout takes seconds from 0 to 2147483 (0: no limit), not 1m")},
    {"TimeoutNegative", {"--timeout=-1", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("--timeout takes seconds from 0 to 2147483 (0: no limit), not -1")},
    {"ConnectTimeoutTooLong", {"--connect-timeout", "2147484", "pending"}, {kUser}, "", "", 2, "",
     tryHelp("--connect-timeout takes seconds from 0 to 2147483 (0: no limit), not 2147484")},
    {"NoUser", {"--password-file", "pw", "pending"}, {}, "", "", 2, "", tryHelp(kNoUser)},
    {"EmptyUserOption", {"--user=", "pending"}, {}, "", "", 2, "", tryHelp(kNoUser)},
    // The password.
    {"PasswordFileMissing", {"--password-file", "nope", "pending"}, {kUser}, "", "", 5, "",
     "tandrel: cannot read the password file nope: No such file or directory\n"},
    {"PasswordFileIsADirectory", {"--password-file", "reports", "pending"}, {kUser}, "", "", 2, "",
     "tandrel: the password file reports is a directory\n"},
    {"PasswordFileEmptyLine", {"--password-file", "pw_empty", "pending"}, {kUser}, "", "", 2, "",
     "tandrel: the password file pw_empty has an empty first line\n"},
    {"NoPasswordOnStdin", {"pending"}, {kUser}, "", "", 2, "",
     "tandrel: no password: give --password-file FILE, type it when asked, or pipe it in\n"},
    {"NoPasswordOnNamedStdin", {"--password-file", "-", "pending"}, {kUser}, "", "", 2, "",
     "tandrel: no password on standard input (--password-file -)\n"},
    // The configuration file: what it may hold, and where it stands among
    // the command line and the environment.
    {"ConfigUnknownKey", {"pending"}, {}, "host = lab.example.org\nhots = lab2.example.org\n", "",
     2, "", "tandrel: " + kConfig + ":2: unknown key hots; did you mean host?\n"},
    {"ConfigLineWithoutEquals", {"pending"}, {}, "# the account\nuser lab01\n", "", 2, "",
     "tandrel: " + kConfig + ":2: not a line of the form key = value\n"},
    {"ConfigEmptyValue", {"pending"}, {}, "user =\n", "", 2, "",
     "tandrel: " + kConfig + ":1: user has no value\n"},
    {"ConfigBadTimeout", {"pending"}, {}, "\ntimeout = soon\n", "", 2, "",
     "tandrel: " + kConfig +
         ":2: timeout takes seconds from 0 to 2147483 (0: no limit), not soon\n"},
    {"ConfigBadHostEvenWhenOverridden", {"--host", "lab.example.org", "pending"}, {kUser},
     "host = lab host\n", "", 2, "", "tandrel: " + kConfig + ":1: not a host name: \"lab host\"\n"},
    {"ConfigDirMissing", {"report", "2612160001"}, {kUser}, "dir = ~/nowhere\n", "", 2, "",
     "tandrel: " + kConfig + ":1: not a directory: @DIR@/nowhere\n"},
    {"ConfigDirOnlyForReports", {"--password-file", "pw_empty", "pending"}, {kUser},
     "dir = ~/nowhere\n", "", 2, "",
     "tandrel: the password file pw_empty has an empty first line\n"},
    {"ConfigPasswordFileFromHome", {"pending"}, {kUser}, "password-file = ~/pw_empty\n", "", 2, "",
     "tandrel: the password file @DIR@/pw_empty has an empty first line\n"},
    {"ConfigGivesEverything", {"pending"}, {},
     "# where and who\n  host = " + kNoSuchHost + "  \n\nuser=lab01\npassword-file = ~/pw\n"
     "connect-timeout = 2.5\ntimeout = 0\n", "", 4, "", kUnreachable},
    {"ConfigInXdgConfigHome", {"pending"}, {"XDG_CONFIG_HOME=@DIR@/.config"},
     "user = lab01\nhost = " + kNoSuchHost + "\n", kPassword + "\n", 4, "", kUnreachable},
    {"ConfigOutsideXdgConfigHomeIgnored", {"pending"}, {"XDG_CONFIG_HOME=@DIR@/elsewhere"},
     "user = lab01\n", "", 2, "", tryHelp(kNoUser)},
    // Saved by Windows Notepad: a byte-order mark first, lines ending in CR LF.
    {"ConfigWithByteOrderMark", {"pending"}, {},
     "\xEF\xBB\xBFhost = " + kNoSuchHost + "\r\nuser = lab01\r\npassword-file = ~/pw\r\n", "", 4,
     "", kUnreachable},
    {"ConfigWithByteOrderMarkBeforeAComment", {"pending"}, {kUser},
     "\xEF\xBB\xBF# saved by Notepad\nhost = " + kNoSuchHost + "\n", kPassword + "\n", 4, "",
     kUnreachable},
    {"ConfigWithByteOrderMarkAndUnknownKey", {"pending"}, {},
     "\xEF\xBB\xBFhots = lab.example.org\n", "", 2, "",
     "tandrel: " + kConfig + ":1: unknown key hots; did you mean host?\n"},
    {"ConfigWithByteOrderMarkOnly", {"pending"}, {}, "\xEF\xBB\xBF", "", 2, "", tryHelp(kNoUser)},
    {"ConfigByteOrderMarkAfterTheStart", {"pending"}, {},
     "user = lab01\n\xEF\xBB\xBFhost = lab.example.org\n", "", 2, "",
     "tandrel: " + kConfig + ":2: unknown key \xEF\xBB\xBFhost\n"},
    {"EnvironmentOverConfig", {"--password-file", "pw", "pending"},
     {"TANDREL_HOST=" + kNoSuchHost}, "host = lab.example.org\nuser = lab01\n", "", 4, "",
     kUnreachable},
    {"CommandLineOverEnvironment", {"--host", kNoSuchHost, "--password-file", "pw", "pending"},
     {"TANDREL_HOST=lab.example.org", kUser}, "", "", 4, "", kUnreachable},
    {"PasswordFromStdinOverConfig", {"--password-file", "-", "pending"}, {kUser},
     "host = " + kNoSuchHost + "\npassword-file = ~/pw_empty\n", kPassword + "\n", 4, "",
     kUnreachable},
    // A service that cannot be reached; the password appears nowhere.
    {"UnreachableWithPasswordFile",
     {"--host", kNoSuchHost, "--user", "lab01", "--password-file", "pw", "pending"},
     {}, "", "", 4, "", kUnreachable},
    {"UnreachableWithPasswordOnStdin", {"--host=" + kNoSuchHost, "results", "2612160001"},
     {kUser}, "", kPassword + "\n", 4, "", kUnreachable},
    {"UnreachableWithPool",
     {"--pool", "--host", kNoSuchHost, "--password-file", "pw", "next-number"},
     {kUser}, "", "", 4, "", kUnreachable},
    {"UnreachableReport",
     {"report", "2612160001", "--dir", "reports", "--host", kNoSuchHost, "--password-file", "pw"},
     {kUser}, "", "", 4, "", kUnreachable},
    {"UnreachableQuietly", {"-q", "--host", kNoSuchHost, "--password-file", "pw", "pending"},
     {kUser}, "", "", 4, "", ""},
};
// clang-format on

class CliTest : public CliDirTest, public testing::WithParamInterface<Case> {};

TEST_P(CliTest, ExactOutputAndStatus) {
  const Case& c = GetParam();
  if (!c.config.empty()) {
    std::filesystem::create_directories(inDir("@DIR@/.config/tandrel"));
    writeFile(inDir(kConfig), c.config);
  }
  std::vector<std::string> env = {inDir("HOME=@DIR@")};
  for (const std::string& e : c.env) env.push_back(inDir(e));
  Finished run = this->run({c.args, env, c.input, -1, ""});
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, expanded(c.out, dir()));
  EXPECT_EQ(run.err, expanded(c.err, dir()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tandrel::cli::test
