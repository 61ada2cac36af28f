// The tool's own few calls to the operating system: whether standard input
// is a terminal, reading a line from it without echo, whether a folder
// exists, and the text of a system error number. Paths are UTF-8 on every
// system.
//
// The tool links only the library's exported functions, so it cannot use the
// library's platform layer; it carries these instead, one implementation per
// system (platform_posix.inc, platform_win32.inc), compiled into inputs.cpp.
// Called from the main thread only.
#ifndef TANDREL_CLI_PLATFORM_H_
#define TANDREL_CLI_PLATFORM_H_

#include <string>

namespace tandrel::cli {

// Whether standard input is an interactive terminal (a console on Windows).
bool standardInputIsTerminal();

// One line typed on the terminal, read with echo off so that it never shows,
// without its line end. The terminal is put back as it was however reading
// ends, also when Ctrl-C ends the program at the prompt.
// REQUIRES: standardInputIsTerminal().
std::string readLineWithoutEcho();

// Whether `path` names an existing directory.
bool directoryExists(const std::string& path);

// The system's text for an error number the library returned from a file
// operation: an errno value on POSIX, a Win32 error value on Windows.
std::string systemErrorText(int error);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_PLATFORM_H_
