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

#include "catalogue.h"
#include "server.h"
#include "service.h"
#include "store.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  tandrel-lab-service --cert FILE --key FILE [--listen ADDRESS] [--port PORT]\n"
    "                      [--db FILE] [--data DIR] [--keep-alive SECONDS]\n"
    "  tandrel-lab-service [--db FILE] --add-account LOGIN   (password on standard input)\n"
    "\n"
    "Serves the laboratory service over HTTPS: login, catalogues, order numbers,\n"
    "orders, results and PDF reports, for libTandrel and its clients.\n"
    "\n"
    "  --cert FILE         server certificate chain, PEM\n"
    "  --key FILE          private key of the certificate, PEM\n"
    "  --listen ADDRESS    address to listen on (default 127.0.0.1)\n"
    "  --port PORT         port to listen on (default 443)\n"
    "  --db FILE           state file, created when missing (default tandrel-lab-service.db)\n"
    "  --data DIR          catalogue data files (default: the installed data)\n"
    "  --keep-alive SECONDS  how long an idle connection stays open (default 60)\n"
    "  --add-account LOGIN   store LOGIN with the password read from the first line of\n"
    "                      standard input (replacing its old password), then exit\n"
    "\n"
    "One line per request goes to standard output. SIGTERM or SIGINT stops the service.\n";

bool isDirectoryWithTests(const std::string& dir) {
  struct stat info {};
  return stat((dir + "/tests.xml").c_str(), &info) == 0;
}

std::string defaultDataDir() {
  // Installed data first; a build tree run from the sources uses theirs.
  if (isDirectoryWithTests(TANDREL_SERVICE_INSTALLED_DATA)) return TANDREL_SERVICE_INSTALLED_DATA;
  return TANDREL_SERVICE_SOURCE_DATA;
}

int usageError(const std::string& message) {
  std::cerr << "tandrel-lab-service: " << message << "\n\n" << kUsage;
  return 64;
}

int addAccount(labservice::Store& store, const std::string& login) {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::cerr << "tandrel-lab-service: no password on standard input\n";
    return 1;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (!store.setAccount(login, password)) {
    std::cerr << "tandrel-lab-service: the account could not be stored\n";
    return 1;
  }
  std::cout << "account " << login << " stored\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  labservice::ServerOptions server;
  std::string db = "tandrel-lab-service.db";
  std::string data = defaultDataDir();
  std::string newAccount;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + arg);
    std::string value = argv[++i];
    if (arg == "--listen") {
      server.address = value;
    } else if (arg == "--port" || arg == "--keep-alive") {
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || number < (arg == "--port" ? 1 : 0) || number > 65535) {
        return usageError(arg + " needs a number, not '" + value + "'");
      }
      (arg == "--port" ? server.port : server.keepAliveSeconds) = static_cast<int>(number);
    } else if (arg == "--cert") {
      server.certFile = value;
    } else if (arg == "--key") {
      server.keyFile = value;
    } else if (arg == "--db") {
      db = value;
    } else if (arg == "--data") {
      data = value;
    } else if (arg == "--add-account") {
      newAccount = value;
    } else {
      return usageError("unknown option " + arg);
    }
  }

  std::string error;
  std::unique_ptr<labservice::Store> store = labservice::Store::open(db, &error);
  if (!store) {
    std::cerr << "tandrel-lab-service: " << error << "\n";
    return 1;
  }
  if (!newAccount.empty()) return addAccount(*store, newAccount);

  if (server.certFile.empty() || server.keyFile.empty()) {
    return usageError("--cert and --key are needed to serve");
  }
  std::optional<labservice::Catalogue> catalogue = labservice::Catalogue::load(data, &error);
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
  return labservice::runServer(server, service);
}
