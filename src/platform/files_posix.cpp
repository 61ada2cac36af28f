// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// POSIX files: descriptors, fsync(2), rename(2), and a directory synced
// after each rename.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tandrel {
namespace {

// The error number of the failed call, never 0: a caller tells success from
// failure by it.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

int createNewFile(const std::string& path, FileHandle* file) {
  // Mode 0666 under the process's umask, as any newly created file.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return lastError();
  *file = fd;
  return 0;
}

int openFileForAppending(const std::string& path, FileHandle* file) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return lastError();
  *file = fd;
  return 0;
}

int fileExistsError() { return EEXIST; }

int writeToFile(FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(static_cast<int>(file), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

int syncFile(FileHandle file) { return fsync(static_cast<int>(file)) == 0 ? 0 : lastError(); }

int closeFile(FileHandle file) { return close(static_cast<int>(file)) == 0 ? 0 : lastError(); }

int replaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

// Until the directory itself reaches the disk, a power cut can lose a new
// name even though the file's bytes are there.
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

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string pathInFolder(const std::string& folder, const std::string& file) {
  if (folder.empty() || folder.back() == '/') return folder + file;
  return folder + "/" + file;
}

}  // namespace tandrel
