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

// Whether `reportId` can stand in a file name without leading it out of the
// caller's directory: it holds no "/" and no "\".
bool staysInDirectory(std::string_view reportId);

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
