// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tandrel::test {
namespace {

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

[[noreturn]] void die(const char* what) {
  // stderr may be the very thing being redirected, so report on the
  // original descriptor if we still have one; best effort either way.
  std::fprintf(stderr, "captureOutput: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Redirects one descriptor to an unlinked temporary file for its lifetime.
class Redirect {
 public:
  explicit Redirect(int target) : target_(target) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/tandrel-capture-XXXXXX";
    file_ = mkostemp(path.data(), O_CLOEXEC);
    if (file_ < 0) die("mkostemp");
    unlink(path.c_str());
    saved_ = fcntl(target_, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(file_, target_) < 0) die("redirecting output");
  }

  ~Redirect() {
    restore();
    close(file_);
  }

  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  // Puts the original descriptor back; idempotent.
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }

  // Everything written to the file so far.
  std::string contents() const {
    std::string data;
    char buf[8192];
    off_t offset = 0;
    for (;;) {
      const ssize_t n = pread(file_, buf, sizeof buf, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("reading captured output");
      if (n == 0) return data;
      data.append(buf, static_cast<size_t>(n));
      offset += n;
    }
  }

 private:
  int target_;
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace

Output captureOutput(const std::function<void()>& f) {
  flushAll();  // earlier buffered output belongs to the real streams
  Output result;
  {
    Redirect out(STDOUT_FILENO);
    Redirect err(STDERR_FILENO);
    struct FlushOnExit {
      ~FlushOnExit() { flushAll(); }  // also when f throws
    };
    {
      FlushOnExit flush;
      f();
    }
    err.restore();
    out.restore();
    result.out = out.contents();
    result.err = err.contents();
  }
  return result;
}

}  // namespace tandrel::test
