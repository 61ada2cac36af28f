// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Runs report downloads against the scripted peer: one logged-in session per
// case in a fresh temporary directory, then the exact request, result, lines
// and the directory's files afterwards, byte for byte.
#ifndef TANDREL_TESTS_REPORTS_REPORT_TABLE_H_
#define TANDREL_TESTS_REPORTS_REPORT_TABLE_H_

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "operation_table.h"
#include "session/private_vexal.h"
#include "session_fixture.h"
#include "temp_files.h"

namespace tandrel::test {

// While alive, the calling thread cannot bypass file permissions, so that a
// read-only directory refuses it even when the tests run as root (capabilities
// belong to each thread, so the peer's threads are unaffected).
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &header_, saved_) != 0) abort();
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
                              (1u << CAP_FOWNER));
    if (syscall(SYS_capset, &header_, reduced) != 0) abort();
  }
  ~WithoutPermissionOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_;
  __user_cap_data_struct saved_[2];
};

// While alive, no file of the process can grow beyond `bytes`: a write past it
// fails with EFBIG, the way a full disk fails a write halfway.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

struct ReportResult {
  int code;
  std::vector<std::string> names;  // GetPrintResultAll only
};

// Calls one download operation with the case's id and directory text.
using ReportCall =
    std::function<ReportResult(PrivateVexal&, const char* reportId, const char* directory)>;

inline ReportResult printResult(PrivateVexal& s, const char* id, const char* dir) {
  return {s.GetPrintResult(id, dir), {}};
}
inline ReportResult printResultQuiet(PrivateVexal& s, const char* id, const char* dir) {
  return {s.GetPrintResultQuiet(id, dir), {}};
}
inline ReportResult printResultAll(PrivateVexal& s, const char* id, const char* dir) {
  int code = -1;
  std::vector<std::string> names = s.GetPrintResultAll(id, dir, &code);
  return {code, names};
}

struct ReportCase {
  std::string name;
  std::string id;
  std::optional<Reply> reply;  // nullopt: nothing may be sent
  std::string target;          // the expected request target
  ReportResult expected;
  std::string out;             // expected standard output; "<dir>" stands for the directory text
  Files after;                 // the directory's files after the call
  Files before = {};           // the directory's files before it
  std::string directory = "/";  // appended to the temporary directory's path
  // The session's last failure afterwards ("<dir>" as in `out`); unchecked
  // when not given.
  std::optional<std::string> failure = std::nullopt;
};

inline std::string withDirectory(std::string text, const std::string& directory) {
  for (size_t at; (at = text.find("<dir>")) != std::string::npos;) {
    text.replace(at, 5, directory);
  }
  return text;
}

inline void runReportCase(const ReportCall& call, const ReportCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  for (const auto& [name, bytes] : c.before) writeBytes(dir.path() + "/" + name, bytes);
  const std::string directory = dir.path() + c.directory;
  ScriptedSession scripted(c.reply);
  TestPeer& peer = scripted.peer;
  ReportResult got{-1, {}};
  Output output = captureOutput(
      [&] { got = call(*scripted.session, c.id.c_str(), directory.c_str()); });
  EXPECT_EQ(got.code, c.expected.code);
  EXPECT_EQ(got.names, c.expected.names);
  EXPECT_EQ(output.out, withDirectory(c.out, directory));
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(filesIn(dir.path()), c.after);
  if (c.failure) {
    EXPECT_EQ(scripted.session->lastFailure(), withDirectory(*c.failure, directory));
  }
  std::vector<std::string> sent = peer.requests();
  if (c.reply) {
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], getRequest(c.target));
  } else {
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent.size(), 1u) << "nothing may be sent";
  }
}

inline void runReportCases(const ReportCall& call, const std::vector<ReportCase>& cases) {
  for (const ReportCase& c : cases) runReportCase(call, c);
}

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_REPORTS_REPORT_TABLE_H_
