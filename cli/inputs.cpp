#include "inputs.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

namespace tandrel::cli {
namespace {

// Drops the line end of a line read with std::getline, including the
// carriage return of a file written on Windows.
void chomp(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

std::string cannotRead(const std::string& what, const std::string& path, int error) {
  return "cannot read " + what + path + ": " + std::strerror(error);
}

// The terminal settings from before the prompt, for the signal handler.
termios savedTerminal{};

// Ctrl-C at the prompt must not leave the terminal without echo: restore it,
// then let the signal end the program as it would have.
void restoreTerminalAndDie(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Turns terminal echo off for its lifetime, so that the typed password never
// shows, and restores the previous settings however reading ends. TCSANOW
// keeps what was typed ahead of the prompt, which TCSAFLUSH would discard.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    previousInt_ = std::signal(SIGINT, restoreTerminalAndDie);
    previousTerm_ = std::signal(SIGTERM, restoreTerminalAndDie);
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (previousInt_ != SIG_ERR) std::signal(SIGINT, previousInt_);
    if (previousTerm_ != SIG_ERR) std::signal(SIGTERM, previousTerm_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  void (*previousInt_)(int) = SIG_ERR;
  void (*previousTerm_)(int) = SIG_ERR;
};

}  // namespace

Read<std::string> passwordFromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, cannotRead("the password file ", path, errno)};
  std::string line;
  std::getline(file, line);
  if (file.bad()) return {std::nullopt, cannotRead("the password file ", path, errno)};
  chomp(line);
  if (line.empty()) return {std::nullopt, "the password file " + path + " has an empty first line"};
  return {line, ""};
}

Read<std::string> passwordFromStdin(const std::string& user) {
  std::string line;
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "Password for %s: ", user.c_str());
    std::fflush(stderr);
    {
      EchoOff quiet;
      std::getline(std::cin, line);
    }
    // The Enter key was not echoed either.
    std::fputc('\n', stderr);
  } else {
    std::getline(std::cin, line);
  }
  chomp(line);
  if (line.empty()) {
    return {std::nullopt,
            "no password: give --password-file FILE, type it when asked, or pipe it in"};
  }
  return {line, ""};
}

Read<std::string> textFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, cannotRead("", path, errno)};
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return {std::nullopt, cannotRead("", path, errno)};
  std::string text = content.str();
  if (text.find('\0') != std::string::npos) {
    return {std::nullopt, path + " holds a NUL byte; an order text cannot"};
  }
  return {text, ""};
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Read<int32_t> localDay(const std::string& text, bool endOfDay) {
  const std::string invalid = "not a date of the form YYYY-MM-DD: " + text;
  if (text.size() != 10) return {std::nullopt, invalid};
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return {std::nullopt, invalid};
  }
  int year = std::stoi(text.substr(0, 4));
  int month = std::stoi(text.substr(5, 2));
  int day = std::stoi(text.substr(8, 2));
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = endOfDay ? 23 : 0;
  tm.tm_min = endOfDay ? 59 : 0;
  tm.tm_sec = endOfDay ? 59 : 0;
  tm.tm_isdst = -1;  // let the time zone decide whether summer time applies
  std::time_t instant = std::mktime(&tm);
  // mktime moves an impossible date such as 2026-02-30 into the next month;
  // a changed field means the date does not exist.
  if (instant == static_cast<std::time_t>(-1) || tm.tm_year != year - 1900 ||
      tm.tm_mon != month - 1 || tm.tm_mday != day) {
    return {std::nullopt, invalid};
  }
  if (instant < 0 || instant > std::numeric_limits<int32_t>::max()) {
    return {std::nullopt, "date outside 1970-01-01 .. 2038-01-18: " + text};
  }
  return {static_cast<int32_t>(instant), ""};
}

}  // namespace tandrel::cli
