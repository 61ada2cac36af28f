// What the command line refers to and the tool reads itself: the password,
// text files and calendar dates. Every function reports a failure as a
// message for the user (without the "tandrel: " prefix) and never prints.
#ifndef TANDREL_CLI_INPUTS_H_
#define TANDREL_CLI_INPUTS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::cli {

// A value or the reason there is none.
template <typename T>
struct Read {
  std::optional<T> value;
  std::string error;
};

// The first line of `path`, without its line end. An empty first line is
// refused: it is almost always a file written by mistake.
Read<std::string> passwordFromFile(const std::string& path);

// Asks for the password on the terminal with echo off when standard input is
// a terminal; otherwise takes one line from standard input (a pipe from a
// secrets store, for instance).
Read<std::string> passwordFromStdin(const std::string& user);

// The whole content of `path`. A NUL byte is refused, because the library
// takes texts as C strings and would silently drop everything after it.
Read<std::string> textFile(const std::string& path);

// Whether `path` names an existing directory.
bool isDirectory(const std::string& path);

// A local calendar date written YYYY-MM-DD, as seconds since the epoch at
// 00:00:00 (`endOfDay` false) or 23:59:59 (`endOfDay` true) of that day in
// the process's time zone. Refuses dates that do not exist and instants
// outside the signed 32-bit range the service's times use.
Read<int32_t> localDay(const std::string& text, bool endOfDay);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_INPUTS_H_
