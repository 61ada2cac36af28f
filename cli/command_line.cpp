// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "command_line.h"

#include "suggest.h"

namespace tandrel::cli {
namespace {

struct Flag {
  const char* name;
  char shortName;  // '\0': none
  bool Invocation::*field;
};

struct ValueOption {
  const char* name;
  std::optional<std::string> Invocation::*field;
};

constexpr Flag kFlags[] = {
    {"--help", 'h', &Invocation::help},       {"--quiet", 'q', &Invocation::quiet},
    {"--verbose", 'v', &Invocation::verbose}, {"--version", '\0', &Invocation::version},
    {"--pool", '\0', &Invocation::pool},
};

constexpr ValueOption kValueOptions[] = {
    {"--host", &Invocation::host},
    {"--proxy", &Invocation::proxy},
    {"--user", &Invocation::user},
    {"--password-file", &Invocation::passwordFile},
    {"--dir", &Invocation::dir},
    {"--connect-timeout", &Invocation::connectTimeout},
    {"--timeout", &Invocation::timeout},
};

std::vector<std::string> longNames() {
  std::vector<std::string> names;
  for (const Flag& flag : kFlags) names.push_back(flag.name);
  for (const ValueOption& option : kValueOptions) names.push_back(option.name);
  return names;
}

ParsedCommandLine refused(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

// Parses in one pass in which options and plain words may be mixed, so "tandrel results 1 -q" sets
// quiet and keeps the words "results" and "1"; the checks on combinations and on the help word
// come after the loop, so they see every option whatever its position.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
  Invocation invocation;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument are shorter than two characters and so become words, as
    // does everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // For "-qh", quiet and then help are set; the first letter with no flag refuses at once and
    // names only that letter.
    if (arg[1] != '-') {
      // Bundled short flags; none of them takes a value.
      for (size_t k = 1; k < arg.size(); ++k) {
        const Flag* match = nullptr;
        for (const Flag& flag : kFlags) {
          if (flag.shortName == arg[k]) match = &flag;
        }
        if (match == nullptr) return refused(std::string("unknown option -") + arg[k]);
        invocation.*(match->field) = true;
      }
      continue;
    }
    // When there is no '=', equals is npos and substr keeps the whole argument; "--host=a=b"
    // splits at the first '=', giving the value "a=b".
    std::string::size_type equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    // This is checked before the tables, so no value typed after it is ever examined or echoed.
    if (name == "--password") {
      return refused(
          "a password is never given on the command line: use --password-file FILE or "
          "type it when asked");
    }
    bool known = false;
    for (const Flag& flag : kFlags) {
      if (name != flag.name) continue;
      // "--quiet=yes" is refused rather than ignored.
      if (equals != std::string::npos) return refused(name + " takes no value");
      invocation.*(flag.field) = true;
      known = true;
    }
    for (const ValueOption& option : kValueOptions) {
      if (name != option.name) continue;
      if (equals != std::string::npos) {
        invocation.*(option.field) = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        // The next argument is taken even when it begins with '-', so "--user -q" sets user to
        // "-q"; ++i keeps the outer loop from reading it again.
        invocation.*(option.field) = argv[++i];
      } else {
        return refused(name + " needs a value");
      }
      known = true;
    }
    // Only the part before '=' is named, so a value written with "=" never reaches the message.
    if (!known) return refused("unknown option " + name + didYouMean(name, longNames()));
  }
  // This runs after the loop because the two flags may stand anywhere on the line.
  if (invocation.quiet && invocation.verbose) {
    return refused("--quiet and --verbose cannot be used together");
  }
  // Only the first word counts: "help report" sets help with the command "report", while "report
  // help" gives "help" as an argument of report.
  if (!words.empty() && words.front() == "help") {
    invocation.help = true;
    words.erase(words.begin());
  }
  // With no words, command stays empty and arguments stays empty.
  if (!words.empty()) {
    invocation.command = words.front();
    invocation.arguments.assign(words.begin() + 1, words.end());
  }
  return {invocation, ""};
}

}  // namespace tandrel::cli
