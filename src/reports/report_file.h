// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Report files on disk. A report a clinician opens must never be half
// written, so every file is written whole or not at all: the bytes go to a
// new file in the same directory first, which is then renamed over the
// target in one step. Readers see the old file or the new one, never a mix.
// The file and then its directory are synced (on Windows, the move that
// replaces the target writes through instead), so that a report once written
// is still there after a power cut.
//
// Runs on the calling thread; calls for different paths may run at once.
#ifndef TANDREL_REPORTS_REPORT_FILE_H_
#define TANDREL_REPORTS_REPORT_FILE_H_

#include <string>
#include <string_view>

namespace tandrel {

// Why `reportId` cannot stand in a report file name on every system, for
// people; null when it can. The same ids are refused everywhere, so that a
// program tested on Linux behaves alike on Windows. Refused are ids that
// - hold "/" or "\", which would lead out of the caller's directory;
// - hold ":", which on Windows names a drive ("C:1" lands relative to drive
//   C's current folder) or writes into a hidden data stream of another file
//   ("x:y");
// - hold a control character (bytes 1 to 31 and 127), which Windows refuses
//   and which a listing would print as a terminal command;
// - are, before their first dot and without trailing blanks, the name of a
//   Windows device in any case: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to
//   COM9 and LPT0 to LPT9 (also with the superscripts 1, 2 and 3 as the
//   digit), since writing "NUL.pdf" or "com1" would write to the device;
// - end in a dot or a blank, which Windows drops from a name, so that the
//   file would not be the one asked for.
const char* reportIdProblem(std::string_view reportId);

// Makes `path` hold exactly `bytes`, durably: once it returns 0, the file
// survives a power cut (on a file system that cannot sync a directory, as
// far as that file system allows). Returns 0, or the system's error number of
// the step that failed. When creating, writing, flushing or renaming failed,
// any existing file at `path` is left as it was and no temporary file
// remains. When only syncing the directory failed, the new file stands at
// `path` but may not survive a power cut.
int writeFileWhole(const std::string& path, std::string_view bytes);

}  // namespace tandrel

#endif  // TANDREL_REPORTS_REPORT_FILE_H_
