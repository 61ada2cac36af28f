// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "log/console.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"

namespace tandrel {
namespace {

void put(FILE* stream, std::string_view text) {
  fwrite(text.data(), 1, text.size(), stream);
  fflush(stream);
}

// The caller's handler. Lines are given to it under a shared lock, so that
// setLogHandler() can wait for those under way before it returns.
struct Handler {
  std::shared_mutex mutex;
  TandrelLogHandler handler = nullptr;
  void* context = nullptr;
  std::atomic<bool> set{false};
};

Handler& handlerSlot() {
  static Handler* slot = new Handler;  // never destroyed: lines may come during exit
  return *slot;
}

// "2026-12-16T13:15:36.123Z" for the current time, computed from the clock
// alone (days to a civil date), so that no calendar call of the system is
// needed and any thread may make it.
std::string utcTimestamp() {
  using namespace std::chrono;
  auto now = time_point_cast<milliseconds>(system_clock::now()).time_since_epoch().count();
  long long seconds = now / 1000;
  int millis = static_cast<int>(now % 1000);
  long long days = seconds / 86400;
  long long daySeconds = seconds % 86400;
  // Days since 1970-01-01 to year, month and day (proleptic Gregorian).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];  // room for any value the types allow
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03dZ", year, month,
                day, daySeconds / 3600, daySeconds / 60 % 60, daySeconds % 60, millis);
  return text;
}

const char* levelName(int level) {
  switch (level) {
    case kLogStandardError: return "stderr";
    case kLogStandardOutput: return "stdout";
    default: return "debug";
  }
}

// The file TANDREL_LOG names, opened at the first line.
class LogFile {
 public:
  static LogFile& instance() {
    static LogFile* file = new LogFile;  // never destroyed, like the handler
    return *file;
  }
  bool open() {
    std::call_once(opened_, [this] { openNamed(); });
    return file_ >= 0;
  }
  // One record per line: time, thread, level and the text, whose own line
  // breaks are shown as \r and \n so that a record stays on one line.
  void write(int level, std::string_view text) {
    if (!open()) return;
    std::string record = utcTimestamp() + " thread " + std::to_string(currentThreadId()) + " " +
                         levelName(level) + ": ";
    for (char c : text) {
      if (c == '\n') {
        record += "\\n";
      } else if (c == '\r') {
        record += "\\r";
      } else {
        record += c;
      }
    }
    record += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    writeToFile(file_, record);
  }

 private:
  void openNamed() {
    // Read wide on Windows, so that a folder named in any alphabet works.
    const std::string path = environmentVariable("TANDREL_LOG");
    if (path.empty()) return;
    FileHandle file = -1;
    int error = openFileForAppending(path, &file);
    if (error != 0) {
      put(stderr, std::string("TANDREL_LOG: cannot open ") + path + ": " + errorText(error) +
                      "; no log file is written\n");
      return;
    }
    file_ = file;
  }

  std::once_flag opened_;
  std::mutex mutex_;
  FileHandle file_ = -1;
};

// `text` without the one line end it may close with.
std::string_view withoutLineEnd(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// One write of the library: to the log file, and to the handler or else the
// console stream.
void emit(int level, FILE* stream, std::string_view text) {
  LogFile::instance().write(level, withoutLineEnd(text));
  Handler& slot = handlerSlot();
  if (slot.set.load(std::memory_order_acquire)) {
    std::shared_lock<std::shared_mutex> lock(slot.mutex);
    if (slot.handler != nullptr) {
      std::string line(withoutLineEnd(text));
      slot.handler(slot.context, level, line.c_str());
      return;
    }
  }
  if (stream != nullptr) put(stream, text);
}

}  // namespace

void outLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  emit(kLogStandardOutput, stdout, line);
}

void outText(std::string_view text) { emit(kLogStandardOutput, stdout, text); }

void errText(std::string_view text) { emit(kLogStandardError, stderr, text); }

void setLogHandler(TandrelLogHandler handler, void* context) {
  Handler& slot = handlerSlot();
  std::unique_lock<std::shared_mutex> lock(slot.mutex);
  slot.handler = handler;
  slot.context = context;
  slot.set.store(handler != nullptr, std::memory_order_release);
}

bool debugWanted() {
  return handlerSlot().set.load(std::memory_order_acquire) || LogFile::instance().open();
}

void debugLine(std::string_view text) { emit(kLogDebug, nullptr, text); }

}  // namespace tandrel
