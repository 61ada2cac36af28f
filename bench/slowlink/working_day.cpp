// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "working_day.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tandrel.h"

namespace tandrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string orderText(const std::string& number, const char* action, const char* tests) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><order orderno=\"" + number +
         "\" action=\"" + action +
         "\"><patient id=\"P-1042\" name=\"Jane Doe\" birthdate=\"1984-03-07\" sex=\"F\"/>" +
         tests + "</order></request>";
}

const char kFirstTests[] = "<test code=\"GLU\"/>";
const char kEditedTests[] = "<test code=\"GLU\"/><test code=\"CRP\"/>";
const char kDbVersion[] = "2026.12";
const char kUpdateTime[] = "2026-12-16 08:00";
const char* const kCatalogues[] = {"tests", "panels", "containertypes", "bio"};

// Sends standard output and error to /dev/null while alive.
class Silence {
 public:
  Silence() : out_(dup(1)), err_(dup(2)) {
    std::fflush(stdout);
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Silence() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }

 private:
  int out_;
  int err_;
};

// A text from the library, released when it goes out of scope.
using Text = std::unique_ptr<char, decltype(&FreeString)>;
Text take(char* text) { return Text(text, &FreeString); }

// Walks the day's steps; the first failed step ends it with its name.
class OurDay {
 public:
  explicit OurDay(const DayPlan& plan) : plan_(plan) {}

  DayResult walk() {
    DayResult result;
    const Clock::time_point start = Clock::now();
    result.error = beforePause();
    const Clock::time_point pauseStart = Clock::now();
    if (result.error.empty()) std::this_thread::sleep_for(plan_.pause);
    const Clock::time_point pauseEnd = Clock::now();
    if (result.error.empty()) result.error = afterPause(&result.callerReconnects);
    if (session_ != nullptr) logout(session_);
    session_ = nullptr;
    const Clock::time_point end = Clock::now();
    result.seconds = std::chrono::duration<double>((pauseStart - start) + (end - pauseEnd)).count();
    return result;
  }

 private:
  std::string beforePause() {
    int code = -1;
    session_ = login2(plan_.login.c_str(), plan_.password.c_str(), &code);
    if (code != 0) return "login2 gave " + std::to_string(code);
    for (const char* name : kCatalogues) {
      if (!ok(take(GetDictionary(session_, name, &code)), code)) {
        return std::string("GetDictionary ") + name + " gave " + std::to_string(code);
      }
    }
    if (!ok(take(GetDictionaryConsumables(session_, &code)), code)) return "consumables failed";
    std::string numbers[2];
    for (std::string& number : numbers) {
      Text taken = take(GetNextOrder(session_, &code));
      if (!ok(taken, code)) return "GetNextOrder gave " + std::to_string(code);
      number = taken.get();
    }
    const std::string& first = numbers[0];
    if (!ok(take(CreateOrder(session_, orderText(first, "add", kFirstTests).c_str(), &code)),
            code)) {
      return "CreateOrder gave " + std::to_string(code);
    }
    if (!ok(take(EditOrder(session_, orderText(first, "edit", kEditedTests).c_str(), &code)),
            code)) {
      return "EditOrder gave " + std::to_string(code);
    }
    if (!ok(take(GetPending(session_, &code)), code))
      return "GetPending gave " + std::to_string(code);
    if (!ok(take(GetResults(session_, first.c_str(), &code)), code)) {
      return "GetResults gave " + std::to_string(code);
    }
    code = GetPrintResult(session_, first.c_str(), plan_.reportDir.c_str());
    if (code != 0) return "GetPrintResult gave " + std::to_string(code);
    std::vector<std::string> files =
        GetPrintResultAll(session_, first.c_str(), plan_.reportDir.c_str(), &code);
    if (code != 0 || files.empty()) return "GetPrintResultAll gave " + std::to_string(code);
    code = SendClientInfoC(session_, kDbVersion, kUpdateTime);
    if (code != 0) return "SendClientInfoC gave " + std::to_string(code);
    return "";
  }

  // A program finds the connection closed by the service after its pause;
  // a library that does not open a new one by itself leaves that to the
  // caller, who reconnects and asks again.
  std::string afterPause(int* reconnects) {
    int code = -1;
    Text pending = take(GetPending(session_, &code));
    if (code != 0) {
      ++*reconnects;
      if (reconnect(session_, &code) != 0) return "reconnect gave " + std::to_string(code);
      pending = take(GetPending(session_, &code));
    }
    if (!ok(pending, code)) return "GetPending after the pause gave " + std::to_string(code);
    return "";
  }

  static bool ok(const Text& text, int code) { return code == 0 && text != nullptr; }

  const DayPlan& plan_;
  VexalInterface* session_ = nullptr;
};

// Each character but letters and digits as %XX, as the library encodes values.
std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One transfer of curl's command line: its URL, its body (if any) and the
// status the day expects.
struct Transfer {
  std::string url;
  std::string body;  // empty: a GET
  int status;
};

std::vector<Transfer> curlTransfers(const DayPlan& plan, const std::string& number,
                                    const std::string& pauseUrl) {
  const std::string base = "https://" + plan.host;
  const std::string plugin = base + "/plugins/index.php?act=";
  std::vector<Transfer> day;
  day.push_back(
      {base + "/login.php",
       "login=" + percentEncoded(plan.login) + "&password=" + percentEncoded(plan.password), 302});
  for (const char* name : kCatalogues)
    day.push_back({plugin + "get-catalog&catalog=" + name, "", 200});
  day.push_back({plugin + "get-consumable-dict", "", 200});
  day.push_back({plugin + "request-add", orderText(number, "add", kFirstTests), 200});
  day.push_back({plugin + "request-edit", orderText(number, "edit", kEditedTests), 200});
  day.push_back({plugin + "pending", "", 200});
  day.push_back({plugin + "request-result",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><orderno>" + number +
                     "</orderno></request>",
                 200});
  day.push_back({base + "/print.php?action=savereport&id=" + number + "&logo&seal", "", 200});
  day.push_back({base + "/print.php?action=saveallreports&id=" + number + "&logo&seal", "", 200});
  day.push_back({plugin + "send-info&db-version=" + percentEncoded(kDbVersion) +
                     "&update-time=" + percentEncoded(kUpdateTime),
                 "", 200});
  day.push_back({pauseUrl, "", 204});
  day.push_back({plugin + "pending", "", 200});
  day.push_back({base + "/logout.php", "", 302});  // back to the login page
  return day;
}

}  // namespace

DayResult walkOurDay(const DayPlan& plan) {
  Silence quiet;
  return OurDay(plan).walk();
}

DayResult walkCurlDay(const DayPlan& plan, const std::string& number, PauseListener& pause) {
  DayResult result;
  const std::vector<Transfer> day = curlTransfers(plan, number, pause.url());
  // One process, one easy handle: the connection is kept from transfer to
  // transfer and cookies are shared among them.
  std::vector<std::string> args = {"curl"};
  for (size_t i = 0; i < day.size(); ++i) {
    if (i > 0) args.push_back("--next");
    for (const char* option : {"-sS", "-o", "/dev/null", "-b", "", "-w", "%{http_code}\\n"}) {
      args.push_back(option);
    }
    args.push_back("--cacert");
    args.push_back(plan.caFile);
    if (!day[i].body.empty()) {
      args.push_back("-H");
      args.push_back("Content-Type: application/x-www-form-urlencoded");
      args.push_back("--data-binary");
      args.push_back(day[i].body);
    }
    args.push_back(day[i].url);
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = "pipe failed";
    return result;
  }
  const std::chrono::duration<double> heldBefore = pause.held();
  const Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("curl", argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string printed;
  char buffer[1024];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    printed.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  const Clock::time_point end = Clock::now();
  result.seconds =
      std::chrono::duration<double>(end - start).count() - (pause.held() - heldBefore).count();
  std::istringstream lines(printed);
  for (const Transfer& transfer : day) {
    int got = -1;
    if (!(lines >> got) || got != transfer.status) {
      result.error = "curl: " + transfer.url + " answered " + std::to_string(got) + ", not " +
                     std::to_string(transfer.status);
      return result;
    }
  }
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = "curl failed (wait status " + std::to_string(status) + ")";
  }
  return result;
}

}  // namespace tandrel::bench
