// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The library's diagnostic lines. Every line the library writes goes through
// here: by default to standard output or standard error, each write flushed
// at once so that callers reading the streams see it; to the caller's log
// handler instead once one is set (setLogHandler). Debug lines (one per
// exchange) go only to a handler or the log file, never to the console.
//
// The environment variable TANDREL_LOG names a file that every line (console
// and debug alike) is also appended to, with the time and the thread's id, so
// that a program nobody can change still leaves a trace. It is read once, at
// the first line; a file that cannot be opened is reported once on standard
// error.
//
// Safe from any thread: lines may come from a session's calls and from its
// refill thread at the same time.
#ifndef TANDREL_LOG_CONSOLE_H_
#define TANDREL_LOG_CONSOLE_H_

#include <string_view>

#include "tandrel.h"

namespace tandrel {

// The levels a log handler is given.
constexpr int kLogStandardError = 1;
constexpr int kLogStandardOutput = 2;
constexpr int kLogDebug = 3;

// Writes `text` followed by a line end to standard output.
void outLine(std::string_view text);

// Writes `text` exactly as given to standard error (texts carry their own line ends).
void errText(std::string_view text);

// Writes `text` exactly as given to standard output.
void outText(std::string_view text);

// Sends every later line to `handler` (null: back to the console). Returns
// once no line is being given to the handler it replaces, so the caller may
// then release that handler's context.
void setLogHandler(TandrelLogHandler handler, void* context);

// Whether anyone hears debug lines (a handler or the log file): building one
// is worth it only then.
bool debugWanted();

// Gives `text`, one line without a line end, to the handler and the log file
// as a debug line.
void debugLine(std::string_view text);

}  // namespace tandrel

#endif  // TANDREL_LOG_CONSOLE_H_
