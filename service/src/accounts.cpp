// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "accounts.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "limits.h"
#include "text.h"

namespace labservice {
namespace {

// The terminal settings to put back when a signal ends the process while
// echo is off; written before the handlers are installed.
termios savedTerminal;

void restoreTerminalAndDie(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// One line from the terminal on standard input, not shown while typed.
std::optional<std::string> readHidden(const std::string& prompt) {
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return std::nullopt;
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  struct sigaction restore = {};
  struct sigaction oldInt = {}, oldTerm = {}, oldQuit = {};
  restore.sa_handler = restoreTerminalAndDie;
  sigaction(SIGINT, &restore, &oldInt);
  sigaction(SIGTERM, &restore, &oldTerm);
  sigaction(SIGQUIT, &restore, &oldQuit);
  std::optional<std::string> line;
  // TCSAFLUSH drops anything typed before echo went off, which was shown;
  // the prompt comes after, so that what follows it is never shown.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
    std::cerr << prompt << std::flush;
    std::string text;
    if (std::getline(std::cin, text)) line = text;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // The Enter that ended the line was not echoed either.
    std::cerr << "\n";
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return line;
}

// The new password, or nullopt after saying why there is none.
std::optional<std::string> newPassword(const std::string& login) {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    std::optional<std::string> first = readHidden("Password for " + login + ": ");
    if (!first || first->empty()) {
      std::cerr << "tandrel-lab-service: no password given\n";
      return std::nullopt;
    }
    std::optional<std::string> again = readHidden("Again, to be sure: ");
    if (!again || *again != *first) {
      std::cerr << "tandrel-lab-service: the two passwords differ\n";
      return std::nullopt;
    }
    password = *first;
  } else {
    if (!std::getline(std::cin, password) || password.empty()) {
      std::cerr << "tandrel-lab-service: no password on standard input\n";
      return std::nullopt;
    }
    // A file written on Windows ends its lines with CR LF.
    if (password.back() == '\r') password.pop_back();
  }
  if (password.size() > kMaxPasswordBytes) {
    std::cerr << "tandrel-lab-service: the password is longer than " << kMaxPasswordBytes
              << " bytes\n";
    return std::nullopt;
  }
  return password;
}

// Why `login` cannot name an account, or "" when it can. The login form
// refuses longer names, and the log shows names between spaces.
std::string loginProblem(const std::string& login) {
  if (login.empty()) return "an account needs a name";
  if (characterCount(login) > kMaxLoginCharacters) {
    return "an account name has at most " + std::to_string(kMaxLoginCharacters) + " characters";
  }
  for (unsigned char c : login) {
    if (c <= ' ' || c == 0x7f) return "an account name has no spaces or control characters";
  }
  return "";
}

}  // namespace

int addAccount(Store& store, const std::string& login) {
  std::string problem = loginProblem(login);
  if (!problem.empty()) {
    std::cerr << "tandrel-lab-service: " << problem << "\n";
    return 1;
  }
  std::optional<std::string> password = newPassword(login);
  if (!password) return 1;
  if (!store.setAccount(login, *password)) {
    std::cerr << "tandrel-lab-service: the account could not be stored\n";
    return 1;
  }
  std::cout << "account " << login << " stored\n";
  return 0;
}

int listAccounts(Store& store, const std::string& dbPath) {
  std::optional<std::vector<std::string>> logins = store.accounts();
  if (!logins) {
    std::cerr << "tandrel-lab-service: the accounts of " << dbPath << " could not be read\n";
    return 1;
  }
  if (logins->empty()) std::cerr << "tandrel-lab-service: no accounts in " << dbPath << "\n";
  for (const std::string& login : *logins) std::cout << login << "\n";
  return 0;
}

int removeAccount(Store& store, const std::string& login, const std::string& dbPath) {
  bool found = false;
  if (!store.removeAccount(login, &found)) {
    std::cerr << "tandrel-lab-service: the account could not be removed\n";
    return 1;
  }
  if (!found) {
    std::cerr << "tandrel-lab-service: no account " << login << " in " << dbPath << "\n";
    return 1;
  }
  std::cout << "account " << login << " removed\n";
  return 0;
}

}  // namespace labservice
