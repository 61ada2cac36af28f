// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The commands of the tandrel tool: one per operation of the library, each
// with its arguments, its help and the call it makes on a logged-in session.
#ifndef TANDREL_CLI_COMMANDS_H_
#define TANDREL_CLI_COMMANDS_H_

#include <tandrel.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inputs.h"

namespace tandrel::cli {

// How an argument is checked and prepared before anything is sent, so that a
// mistake on the command line never costs a login.
enum class ArgumentKind {
  kWord,       // passed as it is (an order number, a version, a time)
  kCatalogue,  // one of the catalogue names the library knows
  kReportId,   // a word that becomes part of a file name: no folder in it
  kFile,       // the name of a file whose whole content is passed
  kCount,      // a decimal integer from 1 to 1000
  kDayStart,   // YYYY-MM-DD, taken as 00:00:00 local time
  kDayEnd,     // YYYY-MM-DD, taken as 23:59:59 local time
};

struct Argument {
  std::string text;     // as typed
  std::string content;  // kFile: the file's content
  int count = 0;        // kCount
  int32_t instant = 0;  // kDayStart, kDayEnd
};

// What a command has to work with once the session is open.
struct Call {
  VexalInterface* session;
  std::vector<Argument> arguments;
  std::string dir;  // "" or a directory name ending in a separator
};

// The outcome of one operation: its result code and what goes to standard
// output: the answer on success, the paths of the files written (all-reports
// lists those written before a failure too).
struct Outcome {
  int code = 0;
  std::string output;
  bool codeMayBeErrno = false;  // report files: the code may be a system error number
};

struct Command {
  const char* name;
  std::vector<std::pair<const char*, ArgumentKind>> arguments;  // placeholder, kind
  bool writesFiles;                                             // accepts --dir
  const char* summary;
  const char* example;
  const char* details;
  Outcome (*run)(const Call& call);
};

const std::vector<Command>& commands();

// Checks an argument of the kind and reads what it names, so that a mistake
// on the command line is found before the login. `placeholder` ("COUNT")
// names the argument in messages.
Read<Argument> prepareArgument(ArgumentKind kind, const std::string& placeholder,
                               const std::string& text);

// Null when there is no command of that name.
const Command* findCommand(const std::string& name);

// "catalogue NAME"
std::string synopsis(const Command& command);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_COMMANDS_H_
