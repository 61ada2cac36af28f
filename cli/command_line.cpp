#include "command_line.h"

namespace tandrel::cli {
namespace {

// The options that take a value, and where the value goes.
std::optional<std::string>* valueSlot(Invocation& invocation, const std::string& name) {
  if (name == "--host") return &invocation.host;
  if (name == "--user") return &invocation.user;
  if (name == "--password-file") return &invocation.passwordFile;
  if (name == "--dir") return &invocation.dir;
  return nullptr;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
  Invocation invocation;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && arg != "-h")) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string::size_type equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    if (name == "--password") {
      return {std::nullopt,
              "a password is never given on the command line: use --password-file FILE or "
              "type it when asked"};
    }
    if (name == "-h" || name == "--help" || name == "--pool") {
      if (equals != std::string::npos) return {std::nullopt, name + " takes no value"};
      (name == "--pool" ? invocation.pool : invocation.help) = true;
      continue;
    }
    std::optional<std::string>* slot = valueSlot(invocation, name);
    if (slot == nullptr) return {std::nullopt, "unknown option " + name};
    if (equals != std::string::npos) {
      *slot = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      *slot = argv[++i];
    } else {
      return {std::nullopt, name + " needs a value"};
    }
  }
  if (!words.empty() && words.front() == "help") {
    invocation.help = true;
    words.erase(words.begin());
  }
  if (!words.empty()) {
    invocation.command = words.front();
    invocation.arguments.assign(words.begin() + 1, words.end());
  }
  return {invocation, ""};
}

}  // namespace tandrel::cli
