// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What the command line refers to and the tool reads itself: the password,
// text files and calendar dates. Every function reports a failure as a
// message for the user (without the "tandrel: " prefix) and the exit status
// it calls for, and never prints.
#ifndef TANDREL_CLI_INPUTS_H_
#define TANDREL_CLI_INPUTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "result_codes.h"

namespace tandrel::cli {

// A value, or the reason there is none and how the tool ends for it: a file
// that cannot be read is kExitLocalFile, one that holds the wrong thing (a
// directory, nothing at all) is a mistake on the command line, kExitUsage.
template <typename T>
struct Read {
  std::optional<T> value;
  std::string error;
  ExitStatus status = kExitUsage;
};

// The first line of `path`, without its line end. An empty first line is
// refused: it is almost always a file written by mistake.
Read<std::string> passwordFromFile(const std::string& path);

// The password from standard input: asked for on the terminal with echo off
// when standard input is a terminal, otherwise its first line (a pipe from a
// secrets store, for instance). `named` says that the user asked for it with
// --password-file -, which the message for a missing one mentions.
Read<std::string> passwordFromStdin(const std::string& user, bool named);

// The whole content of `path`, a text the library is to send: an order or
// consumables text. `placeholder` names the argument in messages ("FILE").
// A directory, an empty file and one holding a NUL byte (the library takes
// texts as C strings and would silently drop everything after it) are
// refused.
Read<std::string> textFile(const std::string& path, const std::string& placeholder);

// The whole content of `path` as it is (nothing at all for an empty file);
// std::nullopt without an error when there is no such file.
Read<std::string> optionalFile(const std::string& path);

// Whether `path` names an existing directory.
bool isDirectory(const std::string& path);

// A local calendar date written YYYY-MM-DD, as seconds since the epoch at
// 00:00:00 (`endOfDay` false) or 23:59:59 (`endOfDay` true) of that day in
// the process's time zone. Refuses dates that do not exist and instants
// outside the signed 32-bit range the service's times use.
Read<int32_t> localDay(const std::string& text, bool endOfDay);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_INPUTS_H_
