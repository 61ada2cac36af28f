#include "reports/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace tandrel {
namespace {

// Temporary names carry the process id and a counter, so that two sessions
// writing into one directory at once never pick the same name; O_EXCL
// guards against leftovers from an earlier process with the same id.
std::atomic<unsigned> temporaryCounter{0};
constexpr int kNameAttempts = 100;

// The directory part of `path`, with its trailing separator ("" for a name
// in the working directory).
std::string directoryOf(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The error number of the failed call, never 0: a caller tells success from
// failure by it.
int lastError() { return errno != 0 ? errno : EIO; }

// Creates a new, empty temporary file beside the target. Returns its
// descriptor or -1 with errno set.
int createTemporary(const std::string& directory, std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = directory + ".report-" + std::to_string(getpid()) + "-" +
            std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
    // Mode 0666 under the process's umask, as any newly created file.
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Makes the name `path` durable by syncing the directory that holds it:
// until the directory itself reaches the disk, a power cut can lose a new
// name even though the file's bytes are there. Returns 0 or the error number.
int syncDirectoryOf(const std::string& path) {
  // The directory as the system sees the path: only "/" separates here.
  size_t separator = path.rfind('/');
  std::string directory = separator == std::string::npos ? "." : path.substr(0, separator + 1);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastError();
  int error = fsync(fd) == 0 ? 0 : lastError();
  // Some file systems cannot sync a directory at all; there the rename is as
  // durable as that file system makes anything, and nothing more can be done.
  if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) error = 0;
  close(fd);
  return error;
}

}  // namespace

bool staysInDirectory(std::string_view reportId) {
  return reportId.find_first_of("/\\") == std::string_view::npos;
}

int writeFileWhole(const std::string& path, std::string_view bytes) {
  std::string temporary;
  int fd = createTemporary(directoryOf(path), &temporary);
  if (fd < 0) return lastError();
  int error = writeAll(fd, bytes);
  // The bytes reach the disk before the name does, so that after a crash the
  // name holds the old report or the new one, never an empty file.
  if (error == 0 && fsync(fd) != 0) error = lastError();
  if (close(fd) != 0 && error == 0) error = lastError();
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
  if (error != 0) {
    unlink(temporary.c_str());
    return error;
  }
  return syncDirectoryOf(path);
}

}  // namespace tandrel
