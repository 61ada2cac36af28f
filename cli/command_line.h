// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The command line of the tandrel tool, taken apart into options, the
// command word and its arguments. Nothing here knows the commands themselves.
#ifndef TANDREL_CLI_COMMAND_LINE_H_
#define TANDREL_CLI_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

namespace tandrel::cli {

struct Invocation {
  bool help = false;  // -h, --help or the help command
  bool version = false;
  bool quiet = false;
  bool verbose = false;
  bool pool = false;
  std::optional<std::string> host;
  std::optional<std::string> proxy;  // a URL, credentials and all: never echoed
  std::optional<std::string> user;
  std::optional<std::string> passwordFile;
  std::optional<std::string> dir;
  std::optional<std::string> connectTimeout;  // seconds, as typed
  std::optional<std::string> timeout;         // seconds, as typed
  std::string command;                        // empty when none was given
  std::vector<std::string> arguments;
};

struct ParsedCommandLine {
  std::optional<Invocation> invocation;
  std::string error;  // why there is none, for the user
};

// Options may stand before or after the command; "--name value" and
// "--name=value" are both accepted, short flags may be bundled ("-qh"), "-"
// alone is an argument and "--" ends the options. Values are never repeated
// in an error message, so that a secret typed into the wrong place does not
// end up on the screen.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_COMMAND_LINE_H_
