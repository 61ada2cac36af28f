// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// tandrel: one operation of the laboratory web service from the command line.
//
// The tool is a client of the installed library like any laboratory program:
// it includes only tandrel.h and links only libTandrel. Everything that can be
// checked without the service (the command line, the configuration, files,
// dates, counts, the user and the password) is checked before the login, so
// that a typing mistake is answered with status 2 and nothing sent.
//
// Standard output carries the answer and nothing else. The library writes
// progress lines of its own on both standard streams; while the session is
// open they go nowhere, or to standard error with --verbose.
#include <tandrel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "help.h"
#include "inputs.h"
#include "platform.h"
#include "progress_meter.h"
#include "result_codes.h"
#include "settings.h"
#include "suggest.h"

namespace tandrel::cli {
namespace {

// The library's own limits (tandrel.h), for when only one of the two is set.
constexpr int kLibraryConnectMs = 30000;
constexpr int kLibraryStallMs = 300000;
// The host the library was built to reach until told another.
constexpr const char* kLibraryHost = TANDREL_DEFAULT_SERVICE_HOST;

// Where the tool's own output goes, and how much of it.
struct Output {
  FILE* answers = stdout;
  FILE* messages = stderr;
  bool quiet = false;
  bool verbose = false;
};

// A mistake in the command line: said even with --quiet, with a hint where
// to read up.
int usageError(const std::string& message, const std::string& helpCommand = "tandrel --help") {
  writeText(stderr, "tandrel: " + message + "\nTry '" + helpCommand + "'.\n");
  return kExitUsage;
}

// Any other reason to stop. --quiet leaves only mistakes on the command line
// (status 2) to be explained; the status tells the rest.
int stop(const Output& output, int status, const std::string& message) {
  if (!output.quiet || status == kExitUsage) {
    writeText(output.messages, "tandrel: " + message + "\n");
  }
  return status;
}

// A value from the command line is a usage error with a hint; one from the
// environment or the configuration file names where it came from instead.
int badSetting(const Output& output, const Setting& setting, const std::string& message) {
  if (setting.origin.empty()) return usageError(message);
  return stop(output, kExitUsage, setting.origin + message);
}

// Writes an answer exactly as it came, ending it with a line end if the
// service did not, so that the shell prompt starts on a line of its own.
bool writeAnswer(FILE* stream, const std::string& text) {
  if (text.empty()) return true;
  return writeText(stream, text.back() != '\n' ? text + '\n' : text);
}

// After a failed login or operation: the library's own description (the
// service's answer, the TLS reason, the host it could not reach) and the
// status that tells a script what kind of failure it was.
int failed(const Output& output, VexalInterface* session, const std::string& what, int code,
           bool mayBeErrno) {
  char* text = session != nullptr ? GetLastFailure(session) : nullptr;
  std::string failure = text != nullptr ? text : "";
  FreeString(text);
  ExitStatus status = exitStatusFor(code, mayBeErrno, failure);
  std::string described = what + " failed: " + describeResultCode(code, mayBeErrno);
  stop(output, status, failure.empty() ? described : failure);
  if (output.verbose && !failure.empty()) stop(output, status, described);
  return status;
}

// --verbose: every line of the library on standard error, the per-exchange
// debug lines marked as curl marks its own.
void verboseLine(void* stream, int level, const char* line) {
  writeText(static_cast<FILE*>(stream), std::string(level == 3 ? "* " : "") + line + "\n");
}

void cancelSession(void* session) { cancelCall(static_cast<VexalInterface*>(session)); }

// The downloads that may be large enough to wait for.
bool showsProgress(const Command& command) {
  for (const char* name : {"catalogue", "consumables", "report", "all-reports"}) {
    if (std::strcmp(command.name, name) == 0) return true;
  }
  return false;
}

// Logs in, runs the command and logs out with the library's lines diverted;
// the answer and the messages go to the real streams.
int runSession(const Output& options, const Command& command, Call call, const std::string& user,
               std::string password, bool pool) {
  const bool meter = showsProgress(command) && !options.quiet && standardErrorIsTerminal();
  RealStreams real = divertStandardStreams(options.verbose);
  Output output = options;
  output.answers = real.output;
  output.messages = real.errors;
  if (options.verbose) setLogHandler(verboseLine, real.errors);
  int code = -1;
  call.session = (pool ? login2 : login)(user.c_str(), password.c_str(), &code);
  // The session keeps its own copy; ours is not needed any more.
  password.assign(password.size(), '\0');
  int status = kExitSuccess;
  if (code != 0) {
    status = failed(output, call.session, "login", code, false);
  } else {
    // Ctrl-C now stops the call, and the session is still logged out.
    cancelOnInterrupt(cancelSession, call.session);
    std::optional<ProgressMeter> progress;
    if (meter) {
      progress.emplace(real.errors);
      setProgressHandler(call.session, ProgressMeter::draw, &*progress);
    }
    Outcome outcome = command.run(call);
    progress.reset();
    cancelOnInterrupt(nullptr, nullptr);
    const bool interrupted = interruptedWhileArmed();
    errno = 0;
    if (!writeAnswer(output.answers, outcome.output)) {
      status = stop(output, kExitLocalFile,
                    std::string("cannot write the answer to standard output") +
                        (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    if (interrupted) {
      status = kExitInterrupted;  // the user knows why: nothing to say
    } else if (outcome.code != 0) {
      status = failed(output, call.session, command.name, outcome.code, outcome.codeMayBeErrno);
    }
  }
  if (call.session != nullptr) logout(call.session);  // a session comes back whatever happened
  if (options.verbose) setLogHandler(nullptr, nullptr);
  restoreStandardStreams(real);
  return status;
}

std::string argumentsPhrase(const Command& command) {
  size_t n = command.arguments.size();
  if (n == 0) return std::string(command.name) + " takes no arguments";
  std::string text = std::string(command.name) + " takes " + std::to_string(n) +
                     (n == 1 ? " argument:" : " arguments:");
  for (const auto& argument : command.arguments) text += std::string(" ") + argument.first;
  return text;
}

std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const Command& command : commands()) names.push_back(command.name);
  return names;
}

// Names the service and sets the time limits for the session to come.
int applyConnectionSettings(const Output& output, const Settings& file, const Settings& chosen) {
  // A bad host in the file is reported even when another place overrides it.
  for (const std::optional<Setting>* host : {&file.host, &chosen.host}) {
    if (*host && setServiceHost((*host)->value.c_str()) != 0) {
      return badSetting(output, **host, "not a host name: \"" + (*host)->value + "\"");
    }
  }
  // A proxy URL may hold a password: it is never repeated in a message.
  const char* notAProxy = "not a proxy URL: http://[USER:PASSWORD@]HOST[:PORT] expected";
  if (chosen.proxy && setProxy(chosen.proxy->value.c_str()) != 0) {
    return badSetting(output, *chosen.proxy, notAProxy);
  }
  // The library takes the environment's proxy by itself, and one it cannot
  // use would only show when connecting, as a service out of reach. The
  // library's own reading judges it here, before anything is sent; the
  // environment may leave out the scheme.
  std::optional<Setting> fromEnvironment;
  if (!chosen.proxy) {
    fromEnvironment = environmentProxy(chosen.host ? chosen.host->value : kLibraryHost);
  }
  if (fromEnvironment) {
    std::string url = fromEnvironment->value;
    if (url.find("://") == std::string::npos) url = "http://" + url;
    if (setProxy(url.c_str()) != 0) return badSetting(output, *fromEnvironment, notAProxy);
    setProxy(nullptr);  // the environment decides again, no_proxy included
  }
  int limits[] = {kLibraryConnectMs, kLibraryStallMs};
  const std::optional<Setting>* given[] = {&chosen.connectTimeout, &chosen.timeout};
  for (int i = 0; i < 2; ++i) {
    if (!*given[i]) continue;
    Read<int> ms = milliseconds(**given[i]);
    if (!ms.value) return badSetting(output, **given[i], ms.error);
    limits[i] = *ms.value;
  }
  if (chosen.connectTimeout || chosen.timeout) setTimeouts(limits[0], limits[1]);
  return kExitSuccess;
}

int run(int argc, char** argv) {
  exitOnInterrupt();
  // tandrel ... | head -1: the answer cannot be written, but the session is
  // still logged out and the status says what happened.
  keepRunningOnBrokenPipe();
  // UTF-8 from here on, on every system.
  const std::vector<std::string> arguments = commandLineArguments(argc, argv);
  std::vector<const char*> texts;
  for (const std::string& argument : arguments) texts.push_back(argument.c_str());
  ParsedCommandLine parsed = parseCommandLine(static_cast<int>(texts.size()), texts.data());
  if (!parsed.invocation) return usageError(parsed.error);
  const Invocation& in = *parsed.invocation;
  Output output;
  output.quiet = in.quiet;
  output.verbose = in.verbose;

  if (in.version) {
    char* library = GetLibraryVersion();
    std::fprintf(stdout, "tandrel %s\nlibTandrel %s\n", TANDREL_VERSION,
                 library != nullptr ? library : "(unknown)");
    FreeString(library);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitLocalFile;
  }
  const Command* command = nullptr;
  if (!in.command.empty()) {
    command = findCommand(in.command);
    if (command == nullptr) {
      return usageError("unknown command " + in.command + didYouMean(in.command, commandNames()));
    }
  }
  if (in.help) {
    return writeText(stdout, command != nullptr ? commandHelp(*command) : generalHelp())
               ? kExitSuccess
               : kExitLocalFile;
  }
  if (command == nullptr) return usageError("no command given");
  const std::string commandHelpHint = std::string("tandrel help ") + command->name;
  if (in.arguments.size() != command->arguments.size()) {
    return usageError(argumentsPhrase(*command), commandHelpHint);
  }
  if (in.dir && !command->writesFiles) {
    return usageError("--dir applies only to report and all-reports", commandHelpHint);
  }

  Read<Settings> file = readConfiguration(configurationFile());
  if (!file.value) return stop(output, file.status, file.error);
  const Settings settings = chooseSettings(in, *file.value);
  if (int status = applyConnectionSettings(output, *file.value, settings)) return status;

  Call call{nullptr, {}, ""};
  for (size_t i = 0; i < in.arguments.size(); ++i) {
    Read<Argument> argument =
        prepareArgument(command->arguments[i].second, command->arguments[i].first, in.arguments[i]);
    if (!argument.value) return stop(output, argument.status, argument.error);
    call.arguments.push_back(std::move(*argument.value));
  }
  // A date range the wrong way round would be sent as it is and answered with
  // nothing; say so instead.
  for (size_t i = 1; i < call.arguments.size(); ++i) {
    if (command->arguments[i - 1].second == ArgumentKind::kDayStart &&
        command->arguments[i].second == ArgumentKind::kDayEnd &&
        call.arguments[i - 1].instant > call.arguments[i].instant) {
      return stop(output, kExitUsage,
                  "the day " + in.arguments[i - 1] + " comes after the day " + in.arguments[i]);
    }
  }
  // Checked here because a missing directory would only show after the
  // download, as a system error number.
  if (command->writesFiles && settings.dir) {
    if (!isDirectory(settings.dir->value)) {
      return stop(output, kExitUsage,
                  settings.dir->origin + "not a directory: " + settings.dir->value);
    }
    // The library puts the directory text straight in front of the file name.
    call.dir = settings.dir->value;
    if (call.dir.back() != '/' && call.dir.back() != '\\') call.dir += '/';
  }

  if (!settings.user) {
    return usageError(
        "no user: give --user LOGIN, set TANDREL_USER, or put user = LOGIN in the "
        "configuration file");
  }
  const std::string& user = settings.user->value;
  Read<std::string> password;
  if (settings.passwordFile && settings.passwordFile->value != "-") {
    password = passwordFromFile(settings.passwordFile->value);
  } else {
    password = passwordFromStdin(user, settings.passwordFile.has_value());
  }
  if (!password.value) return stop(output, password.status, password.error);
  return runSession(output, *command, std::move(call), user, std::move(*password.value), in.pool);
}

}  // namespace
}  // namespace tandrel::cli

int main(int argc, char** argv) { return tandrel::cli::run(argc, argv); }
