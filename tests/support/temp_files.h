// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Files for tests: a throwaway directory, and reading back what landed in it.
#ifndef TANDREL_TESTS_SUPPORT_TEMP_FILES_H_
#define TANDREL_TESTS_SUPPORT_TEMP_FILES_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace tandrel::test {

// Every regular file of a directory: name to content.
using Files = std::map<std::string, std::string>;

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a directory holds; anything but a regular file shows as "<not a file>".
inline Files filesIn(const std::string& dir) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? readBytes(entry.path().string()) : "<not a file>";
  }
  return files;
}

// A fresh directory, removed with everything in it at the end (made writable
// first, for tests that take the permission away).
class TempDir {
 public:
  // Under `base`: /tmp, or /dev/shm for files synced so often that a disk
  // would make the test slow (an order pool's database).
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/tandrel-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) abort();
    path_ = made;
  }
  ~TempDir() {
    chmod(path_.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // With a trailing separator, as the report functions' directory argument
  // is usually given.
  std::string directory() const { return path_ + "/"; }

 private:
  std::string path_;
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_TEMP_FILES_H_
