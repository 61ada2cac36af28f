// Report files on disk. A report a clinician opens must never be half
// written, so every file is written whole or not at all: the bytes go to a
// new file in the same directory first, which is then renamed over the
// target in one step. Readers see the old file or the new one, never a mix.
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

// Makes `path` hold exactly `bytes`. Returns 0, or the system's error number
// of the step that failed (creating, writing, flushing or renaming); on
// failure any existing file at `path` is left as it was and no temporary
// file remains.
int writeFileWhole(const std::string& path, std::string_view bytes);

}  // namespace tandrel

#endif  // TANDREL_REPORTS_REPORT_FILE_H_
