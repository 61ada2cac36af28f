// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Files as the report writer needs them: a new file written, brought to the
// disk and then put in the place of another in one step. Implemented once per
// system: platform/files_posix.cpp and platform/files_win32.cpp.
//
// Paths are UTF-8 on every system; Windows gets them as UTF-16 at each call,
// so that a folder named "Résultats" works there as well. Bytes are written
// exactly as given, never with line ends converted. Error numbers are the
// system's own (errno values on POSIX, Win32 error values on Windows, see
// errorText() in platform/platform.h) and never 0 for a failure.
//
// Safe from any thread; one file is used by one thread at a time.
#ifndef TANDREL_PLATFORM_FILES_H_
#define TANDREL_PLATFORM_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// Creates `path` as a new, empty file and opens it for writing. A file that
// exists already is never opened: the call then fails with fileExistsError().
// The file is not inherited by programs the process starts. Returns 0 and
// the open file in *file, or the error number.
int createNewFile(const std::string& path, FileHandle* file);

// Opens `path` for appending, creating it when it does not exist. Every
// write then goes to the file's end as one piece, even when other processes
// append to it too. Returns 0 and the open file in *file, or the error number.
int openFileForAppending(const std::string& path, FileHandle* file);

// The error number of a name that exists already (EEXIST, ERROR_FILE_EXISTS).
int fileExistsError();

// Writes all of `bytes` to `file`. Returns 0 or the error number.
int writeToFile(FileHandle file, std::string_view bytes);

// Returns once the bytes written to `file` have reached the disk: 0, or the
// error number.
int syncFile(FileHandle file);

// Closes `file`, which is gone whatever the result. Returns 0 or the error
// number (a failure may mean bytes written earlier were lost).
int closeFile(FileHandle file);

// Puts the closed file `from` in the place of `to`, in the same directory, in
// one step: a reader opening `to` finds the old file or the new one, never
// neither nor a mix. Returns 0 or the error number; `to` is then unchanged.
int replaceFile(const std::string& from, const std::string& to);

// Removes the file `path` if it can; for cleaning up after a failure.
void removeFile(const std::string& path);

// Makes the name that replaceFile() gave `path` survive a power cut. POSIX
// needs the directory synced for that; on Windows replaceFile() already
// wrote through, so this has nothing left to do. Returns 0 or the error
// number.
int syncDirectoryOf(const std::string& path);

// Whether `path` names a folder that exists (a link to one counts).
bool isDirectory(const std::string& path);

// `file` inside `folder`: the folder as given, a separator unless it ends
// with one already (`/`, or on Windows also `\`), then the file's name.
std::string pathInFolder(const std::string& folder, const std::string& file);

// This process's id, for names no other process picks at the same time.
unsigned long currentProcessId();

}  // namespace tandrel

#endif  // TANDREL_PLATFORM_FILES_H_
