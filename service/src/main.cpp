// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// tandrel-lab-service: a laboratory web service for developing and testing
// against libTandrel without an account on the real one.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "accounts.h"
#include "catalogue.h"
#include "make_cert.h"
#include "server.h"
#include "service.h"
#include "store.h"

namespace {

// Printed unchanged by --help to standard output. Its 16 MiB, 64 and 128 are the kMaxBodyBytes,
// kMaxPatientIdCharacters and kMaxPatientNameCharacters of limits.h. Its exit statuses 0, 1 and 64
// are those that main, administer, serve and usageError return.
const char kUsage[] =
    "Usage:\n"
    "  tandrel-lab-service --cert FILE --key FILE [--listen ADDRESS] [--port PORT]\n"
    "                      [--db FILE] [--data DIR] [--keep-alive SECONDS]\n"
    "                      [--request-timeout SECONDS]\n"
    "  tandrel-lab-service [--db FILE] --add-account LOGIN\n"
    "  tandrel-lab-service [--db FILE] --list-accounts\n"
    "  tandrel-lab-service [--db FILE] --remove-account LOGIN\n"
    "  tandrel-lab-service --make-cert DIR\n"
    "  tandrel-lab-service --help | --version\n"
    "\n"
    "A substitute for the laboratory web service, for trying libTandrel and testing\n"
    "an integration without touching production: login, catalogues, order numbers,\n"
    "orders, results and PDF reports over HTTPS, its state in one SQLite file.\n"
    "\n"
    "Serving:\n"
    "  --cert FILE             server certificate chain, PEM\n"
    "  --key FILE              private key of the certificate, PEM\n"
    "  --listen ADDRESS        address to listen on (default 127.0.0.1)\n"
    "  --port PORT             port to listen on (default 443); a port that another\n"
    "                          program listens on is an error\n"
    "  --db FILE               state file: accounts, sessions, order numbers, orders\n"
    "                          (default tandrel-lab-service.db, created when missing)\n"
    "  --data DIR              catalogue data files (default: the installed data)\n"
    "  --keep-alive SECONDS    how long an idle connection stays open (default 60)\n"
    "  --request-timeout SECONDS\n"
    "                          how long a request may take to arrive, from its\n"
    "                          first byte to the end of its body (default 60);\n"
    "                          a later one has its connection closed; also how\n"
    "                          long a TLS handshake may wait for the client\n"
    "\n"
    "Accounts, in the state file of --db:\n"
    "  --add-account LOGIN     add LOGIN or give it a new password, asked for twice\n"
    "                          without echo on a terminal, else read from the first\n"
    "                          line of standard input\n"
    "  --list-accounts         print the logins, one a line\n"
    "  --remove-account LOGIN  remove LOGIN and end its sessions; its orders stay\n"
    "\n"
    "Trying it out:\n"
    "  --make-cert DIR         write a throwaway certificate authority (ca.pem) and a\n"
    "                          certificate for localhost and 127.0.0.1 (server.pem,\n"
    "                          server.key) into DIR, and print how to use them\n"
    "\n"
    "  -h, --help              show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Limits: a request body has at most 16 MiB (one announced larger gets 413 before\n"
    "it is read, one that grows larger when it passes the limit); a patient id 64\n"
    "characters, a patient name 128. 64 workers serve the connections; when all are\n"
    "taken, connections idle for a second give way, and so do those whose request\n"
    "has not arrived whole a second after their last answer.\n"
    "\n"
    "One line per request goes to standard output, with the reason of each refusal;\n"
    "passwords and session ids never appear. SIGTERM or SIGINT stops the service.\n"
    "Exit status: 0 on success, 1 on failure, 64 on a usage error.\n";

// Only checks that tests.xml can be stat'ed: it need not be a regular file. The other data files
// are left for Catalogue::load to report.
bool isDirectoryWithTests(const std::string& dir) {
  struct stat info {};
  return stat((dir + "/tests.xml").c_str(), &info) == 0;
}

// Runs when a CommandLine is constructed, before the arguments are parsed. It therefore runs even
// when --data is given.
std::string defaultDataDir() {
  // Installed data first; a build tree run from the sources uses theirs.
  if (isDirectoryWithTests(TANDREL_SERVICE_INSTALLED_DATA)) return TANDREL_SERVICE_INSTALLED_DATA;
  return TANDREL_SERVICE_SOURCE_DATA;
}

// Returns 64, the usage-error status named in the help. parse passes it on to main as the exit
// status.
int usageError(const std::string& message) {
  std::cerr << "tandrel-lab-service: " << message
            << "\ntandrel-lab-service: try 'tandrel-lab-service --help' for the options\n";
  return 64;
}

// What the command line asks for besides serving.
enum class Task { kServe, kAddAccount, kListAccounts, kRemoveAccount, kMakeCert };

// Filled by parse; main then uses task to choose serve, makeCertificates or administer.
struct CommandLine {
  labservice::ServerOptions server;
  std::string db = "tandrel-lab-service.db";
  // Evaluated at construction. --data overwrites it later.
  std::string data = defaultDataDir();
  Task task = Task::kServe;
  std::string taskArgument;  // the login or the folder of the task
};

// Parses the command line into `line`; returns -1 to go on, else the exit
// status (after --help, --version or a usage error).
int parse(int argc, char** argv, CommandLine* line) {
  // Options are handled left to right. When one value option is repeated, the last one wins,
  // because each occurrence overwrites the field.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--db FILE" or "--db=FILE".
    std::optional<std::string> attached;
    // Only "--" options are split, and at the first '='. "--db=a=b" names the file "a=b". "-h=x"
    // is not split and ends as an unknown option.
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      attached = arg.substr(equals + 1);
      arg.resize(equals);
    }
    // These four take no value, so "--list-accounts=x" or "--help=1" is a usage error.
    bool flag = arg == "--help" || arg == "-h" || arg == "--version" || arg == "--list-accounts";
    if (flag && attached) return usageError(arg + " takes no value");
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "tandrel-lab-service " TANDREL_VERSION "\n";
      return 0;
    }
    Task task = arg == "--add-account"      ? Task::kAddAccount
                : arg == "--list-accounts"  ? Task::kListAccounts
                : arg == "--remove-account" ? Task::kRemoveAccount
                : arg == "--make-cert"      ? Task::kMakeCert
                                            : Task::kServe;
    // Any second task option is refused, even the same one again: "--list-accounts
    // --list-accounts" fails here.
    if (task != Task::kServe && line->task != Task::kServe) {
      return usageError(
          "choose one of --add-account, --list-accounts, --remove-account and "
          "--make-cert");
    }
    // --list-accounts takes no value, so the loop moves on before a value would be read.
    if (task == Task::kListAccounts) {
      line->task = task;
      continue;
    }
    // A bare word such as "serve" is refused here, before the option names are checked.
    if (arg.compare(0, 1, "-") != 0) return usageError("unexpected argument '" + arg + "'");
    bool known = task != Task::kServe || arg == "--listen" || arg == "--port" ||
                 arg == "--keep-alive" || arg == "--request-timeout" || arg == "--cert" ||
                 arg == "--key" || arg == "--db" || arg == "--data";
    if (!known) return usageError("unknown option " + arg);
    // "--db" as the last argument fails here. A following argument is always taken as the value,
    // so "--db --port" names the file "--port".
    if (!attached && i + 1 >= argc) return usageError(arg + " needs a value");
    std::string value = attached ? *attached : argv[++i];
    if (task != Task::kServe) {
      line->task = task;
      line->taskArgument = value;
    } else if (arg == "--listen") {
      line->server.address = value;
    } else if (arg == "--port" || arg == "--keep-alive" || arg == "--request-timeout") {
      // A request must be given some time to arrive; a keep-alive of 0 closes
      // a connection after each answer.
      long least = arg == "--keep-alive" ? 0 : 1;
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      // The empty check is needed: strtol reads "" as 0 with end already at the terminator.
      // Without it, "--keep-alive=" would pass as 0. strtol also accepts leading spaces and a
      // sign, so " 5" and "+5" read as 5. An overflow gives LONG_MAX, which the upper bound
      // refuses.
      if (value.empty() || *end != '\0' || number < least || number > 65535) {
        return usageError(arg + " needs a number from " + std::to_string(least) +
                          " to 65535, not '" + value + "'");
      }
      // A reference to whichever of the three settings this option names, so the single assignment
      // below serves all three.
      int& setting = arg == "--port"         ? line->server.port
                     : arg == "--keep-alive" ? line->server.keepAliveSeconds
                                             : line->server.requestSeconds;
      setting = static_cast<int>(number);
    } else if (arg == "--cert") {
      line->server.certFile = value;
    } else if (arg == "--key") {
      line->server.keyFile = value;
    } else if (arg == "--db") {
      line->db = value;
    } else {
      // Only --data reaches this branch, because the known list above admits no other option.
      line->data = value;
    }
  }
  return -1;
}

// Only --add-account may create the state file. Listing and removing first stat the path and fail
// with status 1 when it is missing. The status of the account command becomes the exit status.
int administer(const CommandLine& line) {
  // Listing or removing names an existing file; a mistyped --db must not
  // leave an empty state file behind.
  bool create = line.task == Task::kAddAccount;
  struct stat info {};
  if (!create && stat(line.db.c_str(), &info) != 0) {
    std::cerr << "tandrel-lab-service: there is no state file " << line.db << " (see --db)\n";
    return 1;
  }
  std::string error;
  std::unique_ptr<labservice::Store> store = labservice::Store::open(line.db, &error, create);
  if (!store) {
    std::cerr << "tandrel-lab-service: " << error << "\n";
    return 1;
  }
  // main sends only the three account tasks here, so the default branch serves --remove-account.
  switch (line.task) {
    case Task::kAddAccount:
      return labservice::addAccount(*store, line.taskArgument);
    case Task::kListAccounts:
      return labservice::listAccounts(*store, line.db);
    default:
      return labservice::removeAccount(*store, line.taskArgument, line.db);
  }
}

int serve(const CommandLine& line) {
  // Checked first, so this usage error touches neither the state file nor the data directory.
  if (line.server.certFile.empty() || line.server.keyFile.empty()) {
    return usageError("--cert and --key are needed to serve (--make-cert DIR makes a pair)");
  }
  std::string error;
  std::unique_ptr<labservice::Store> store = labservice::Store::open(line.db, &error);
  if (!store) {
    std::cerr << "tandrel-lab-service: " << error << "\n";
    return 1;
  }
  // The catalogue is loaded after the store. Either failure prints its error and exits with status
  // 1 before any thread or socket exists.
  std::optional<labservice::Catalogue> catalogue = labservice::Catalogue::load(line.data, &error);
  if (!catalogue) {
    std::cerr << "tandrel-lab-service: " << error << "\n";
    return 1;
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait in runServer receives them. A client
  // that hangs up mid-answer must not kill the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  labservice::Service service(*store, *catalogue);
  // runServer's return value becomes the process's exit status through main.
  return labservice::runServer(line.server, service);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  int status = parse(argc, argv, &line);
  // parse returns -1 to continue. Any other value is already an exit status: 0 after --help or
  // --version, 64 after a usage error.
  if (status >= 0) return status;
  switch (line.task) {
    case Task::kServe:
      return serve(line);
    case Task::kMakeCert:
      // --make-cert needs neither the state file nor the catalogue, so it is handled before either
      // is opened.
      return labservice::makeCertificates(line.taskArgument);
    default:
      return administer(line);
  }
}
