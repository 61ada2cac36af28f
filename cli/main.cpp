// tandrel: one operation of the laboratory web service from the command line.
//
// The tool is a client of the installed library like any laboratory program:
// it includes only tandrel.h and links only libTandrel. Everything that can be
// checked without the service (the command line, files, dates, the user and
// the password) is checked before the login, so that a typing mistake is
// answered with status 2 and nothing sent.
#include <tandrel.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "help.h"
#include "inputs.h"
#include "result_codes.h"

namespace tandrel::cli {
namespace {

int usageError(const std::string& message, const std::string& helpCommand = "tandrel --help") {
  std::fprintf(stderr, "tandrel: %s\nTry '%s'.\n", message.c_str(), helpCommand.c_str());
  return kExitUsage;
}

int inputError(const std::string& message) {
  std::fprintf(stderr, "tandrel: %s\n", message.c_str());
  return kExitUsage;
}

int operationFailed(const std::string& what, int code, bool mayBeErrno) {
  std::fprintf(stderr, "tandrel: %s failed: %s\n", what.c_str(),
               describeResultCode(code, mayBeErrno).c_str());
  return kExitFailed;
}

// Writes an answer exactly as it came, ending it with a line end if the
// service did not, so that the shell prompt starts on a line of its own.
bool printAnswer(const std::string& text) {
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.back() != '\n') std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

std::string argumentsPhrase(const Command& command) {
  size_t n = command.arguments.size();
  if (n == 0) return std::string(command.name) + " takes no arguments";
  std::string text = std::string(command.name) + " takes " + std::to_string(n) +
                     (n == 1 ? " argument:" : " arguments:");
  for (const auto& argument : command.arguments) text += std::string(" ") + argument.first;
  return text;
}

// Checks and reads one argument; returns an error message or "".
std::string prepare(ArgumentKind kind, Argument& argument) {
  switch (kind) {
    case ArgumentKind::kWord:
      return "";
    case ArgumentKind::kFile: {
      Read<std::string> file = textFile(argument.text);
      if (!file.value) return file.error;
      argument.content = *file.value;
      return "";
    }
    case ArgumentKind::kCount: {
      char* end = nullptr;
      errno = 0;
      long value = std::strtol(argument.text.c_str(), &end, 10);
      if (argument.text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN ||
          value > INT32_MAX) {
        return "not a whole number: " + argument.text;
      }
      argument.count = static_cast<int>(value);
      return "";
    }
    case ArgumentKind::kDayStart:
    case ArgumentKind::kDayEnd: {
      Read<int32_t> day = localDay(argument.text, kind == ArgumentKind::kDayEnd);
      if (!day.value) return day.error;
      argument.instant = *day.value;
      return "";
    }
  }
  return "";
}

int run(int argc, char** argv) {
  ParsedCommandLine parsed = parseCommandLine(argc, argv);
  if (!parsed.invocation) return usageError(parsed.error);
  const Invocation& in = *parsed.invocation;

  const Command* command = nullptr;
  if (!in.command.empty()) {
    command = findCommand(in.command);
    if (command == nullptr) return usageError("unknown command " + in.command);
  }
  if (in.help) {
    std::fputs((command != nullptr ? commandHelp(*command) : generalHelp()).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailed;
  }
  if (command == nullptr) return usageError("no command given");
  const std::string commandHelpHint = std::string("tandrel help ") + command->name;
  if (in.arguments.size() != command->arguments.size()) {
    return usageError(argumentsPhrase(*command), commandHelpHint);
  }
  if (in.dir && !command->writesFiles) {
    return usageError("--dir applies only to report and all-reports", commandHelpHint);
  }

  // Checked here because a missing directory would only show after the
  // download, as a system error number.
  if (in.dir && !in.dir->empty() && !isDirectory(*in.dir)) {
    return inputError("not a directory: " + *in.dir);
  }
  Call call{nullptr, {}, in.dir.value_or("")};
  // The library puts the directory text straight in front of the file name.
  if (!call.dir.empty() && call.dir.back() != '/') call.dir += '/';
  for (size_t i = 0; i < in.arguments.size(); ++i) {
    Argument argument{in.arguments[i], "", 0, 0};
    std::string error = prepare(command->arguments[i].second, argument);
    if (!error.empty()) return inputError(error);
    call.arguments.push_back(std::move(argument));
  }
  // A date range the wrong way round would be sent as it is and answered with
  // nothing; say so instead.
  for (size_t i = 1; i < call.arguments.size(); ++i) {
    if (command->arguments[i - 1].second == ArgumentKind::kDayStart &&
        command->arguments[i].second == ArgumentKind::kDayEnd &&
        call.arguments[i - 1].instant > call.arguments[i].instant) {
      return inputError("the day " + in.arguments[i - 1] + " comes after the day " +
                        in.arguments[i]);
    }
  }

  std::string user = in.user.value_or("");
  if (user.empty()) {
    const char* fromEnvironment = std::getenv("TANDREL_USER");
    if (fromEnvironment != nullptr) user = fromEnvironment;
  }
  if (user.empty()) return usageError("no user: give --user LOGIN or set TANDREL_USER");
  if (in.host && setServiceHost(in.host->c_str()) != 0) {
    return usageError("not a host name: \"" + *in.host + "\"");
  }
  Read<std::string> password =
      in.passwordFile ? passwordFromFile(*in.passwordFile) : passwordFromStdin(user);
  if (!password.value) return inputError(password.error);

  int code = -1;
  call.session = (in.pool ? login2 : login)(user.c_str(), password.value->c_str(), &code);
  // The session keeps its own copy; ours is not needed any more.
  password.value->assign(password.value->size(), '\0');
  if (code != 0) {
    logout(call.session);  // a session comes back whatever happened
    return operationFailed("login", code, false);
  }
  Outcome outcome = command->run(call);
  int status = kExitSuccess;
  if (!printAnswer(outcome.output)) {
    std::fprintf(stderr, "tandrel: %s: the answer could not be written to standard output\n",
                 command->name);
    status = kExitFailed;
  }
  if (outcome.code != 0) {
    status = operationFailed(command->name, outcome.code, outcome.codeMayBeErrno);
  }
  logout(call.session);
  return status;
}

}  // namespace
}  // namespace tandrel::cli

int main(int argc, char** argv) { return tandrel::cli::run(argc, argv); }
