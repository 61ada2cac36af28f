// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The tool's own few calls to the operating system: the terminal (whether
// standard input is one, reading a line without echo, Ctrl-C), where the
// library's own output lines go, the environment and the configuration
// file's place, whether a folder exists, the text of a system error
// number, local calendar time, the command line and writing text. Paths and
// texts are UTF-8 on every system: on Windows the command line is taken
// wide and made UTF-8 once, and text is made wide again only for a console.
//
// The tool links only the library's exported functions, so it cannot use the
// library's platform layer; it carries these instead, one implementation per
// system (platform_posix.inc, platform_win32.inc), compiled into inputs.cpp.
// Called from the main thread only.
#ifndef TANDREL_CLI_PLATFORM_H_
#define TANDREL_CLI_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace tandrel::cli {

// The program's arguments, argv[0] first, as UTF-8. Windows hands a narrow
// argv over in the ANSI code page, where a letter the code page has not
// (Cyrillic or Polish on a Western system) turns into a question mark; the
// arguments are taken from the wide command line instead, whole in any
// language. POSIX systems hand argv on as it is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Writes `text` (UTF-8) to `stream` and flushes it. A Windows console gets it
// as wide text, which it shows whole whatever its code page; a pipe, a file
// or any stream on a POSIX system gets the UTF-8 bytes as they are. Returns
// false when the write failed.
bool writeText(FILE* stream, const std::string& text);

// Makes Ctrl-C end the program at once with status 130 and no message,
// whatever it is doing; at the password prompt the terminal's echo is
// restored first. Left alone when the program was started with Ctrl-C
// ignored (a background job of a shell without job control).
void exitOnInterrupt();

// Makes a write to a pipe whose reader has gone (tandrel ... | head -1) fail
// with an error instead of ending the program on the spot, so that the
// session is still logged out and the failure told. Windows has no such
// signal: a write to a closed pipe fails there anyway.
void keepRunningOnBrokenPipe();
// While armed with `cancel`, the first Ctrl-C calls cancel(context) instead
// of ending the program, on a thread of the tool's own (never inside a
// signal handler: cancelling takes locks), and is remembered; a second one
// ends the program at once with status 130. Armed with null, Ctrl-C ends
// the program at once again, as exitOnInterrupt() set up; that returns only
// after a cancel under way has finished, so the session it named may then
// be ended.
void cancelOnInterrupt(void (*cancel)(void* context), void* context);

// Whether Ctrl-C was pressed while armed.
bool interruptedWhileArmed();

// Whether standard input is an interactive terminal (a console on Windows).
bool standardInputIsTerminal();

// Whether standard error is an interactive terminal (a console on Windows),
// where a progress meter can be redrawn in place.
bool standardErrorIsTerminal();

// One line typed on the terminal, read with echo off so that it never shows,
// without its line end. The terminal is put back as it was however reading
// ends, also when Ctrl-C or a termination signal ends the program at the
// prompt. REQUIRES: standardInputIsTerminal().
std::string readLineWithoutEcho();

// The library writes its own lines straight to the process's standard output
// and standard error. While a session is open the tool points descriptors 1
// and 2 elsewhere and writes its own output to the real ones, held here.
struct RealStreams {
  FILE* output;
  FILE* errors;
  bool diverted;  // false: these are stdout and stderr themselves
};

// Flushes stdout and stderr, then points descriptors 1 and 2 at the null
// device or, with `toStandardError`, both at the real standard error. When
// the descriptors cannot be duplicated nothing changes and stdout and stderr
// come back, not diverted.
RealStreams divertStandardStreams(bool toStandardError);

// Points descriptors 1 and 2 back at the real ones and closes the streams
// that divertStandardStreams() opened. The caller has flushed its own output.
void restoreStandardStreams(const RealStreams& real);

// An environment variable's value, "" when it is not set.
std::string environmentVariable(const char* name);

// The user's home folder ($HOME; %USERPROFILE% on Windows), "" when unknown.
std::string homeDirectory();

// The configuration file's path: $XDG_CONFIG_HOME/tandrel/config, by default
// ~/.config/tandrel/config; %APPDATA%\tandrel\config on Windows. "" when
// there is no such place (no home folder).
std::string configurationFile();

// Whether `path` names an existing directory.
bool directoryExists(const std::string& path);

// The system's text for an error number the library returned from a file
// operation: an errno value on POSIX, a Win32 error value on Windows.
std::string systemErrorText(int error);

// Seconds since 1970-01-01 00:00 UTC of the local calendar time `calendar`,
// as mktime() gives them and normalising `calendar` the same way, but 64 bits
// wide on every system: a 32-bit Windows program's time_t ends in 2038, and
// a date after that is then still told apart from one that does not exist.
// -1 when the system cannot convert it.
int64_t localInstant(std::tm* calendar);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_PLATFORM_H_
