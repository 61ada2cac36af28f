// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/call_control.h"

#include <openssl/err.h>

namespace tandrel {
namespace {

// Ten reports a second at most: enough for a smooth bar, and the handler's
// own cost (a window repaint, say) stays out of the download's time.
constexpr std::chrono::milliseconds kReportInterval(100);
// The clock is read once every so many pieces of the answer, not for each
// 511-byte piece, so that watching a 50 MB answer costs next to nothing.
constexpr unsigned kPiecesPerClockRead = 16;

}  // namespace

CallControl::CallControl() { wakeOpen_ = openWakeUp(&wake_); }

CallControl::~CallControl() { closeWakeUp(&wake_); }

void CallControl::beginCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  inCall_ = true;
  clearStop();
}

void CallControl::endCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  inCall_ = false;
  clearStop();
}

void CallControl::clearStop() {
  // The wake-up is raised only together with a stop (stopWith, under the same
  // lock), so a call that nobody stopped leaves it lowered and costs no
  // system call here: most calls, on every request.
  const int was = stop_.exchange(static_cast<int>(Stop::kNone), std::memory_order_acq_rel);
  if (was != static_cast<int>(Stop::kNone)) lowerWakeUp(wake_);
}

void CallControl::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inCall_) return;
  stopWith(Stop::kCancelled);
}

void CallControl::stopWith(Stop why) {
  int none = static_cast<int>(Stop::kNone);
  // The first reason stands: a cancel after the handler's stop changes nothing.
  if (stop_.compare_exchange_strong(none, static_cast<int>(why), std::memory_order_acq_rel)) {
    raiseWakeUp(wake_);
  }
}

void CallControl::setProgressHandler(TandrelProgressHandler handler, void* context) {
  handler_ = handler;
  context_ = context;
}

void CallControl::startAnswer() {
  piecesSinceClock_ = 0;
  nextReport_ = Clock::now() + kReportInterval;
}

bool CallControl::reportProgress(long long received, long long expected, bool complete) {
  if (handler_ == nullptr) return true;
  if (!complete) {
    if (++piecesSinceClock_ < kPiecesPerClockRead) return true;
    piecesSinceClock_ = 0;
    Clock::time_point now = Clock::now();
    if (now < nextReport_) return true;
    nextReport_ = now + kReportInterval;
  }
  const int said = handler_(context_, received, expected);
  // The handler is the caller's code on this thread: what it left in the
  // thread's OpenSSL error queue (its own hashing or TLS) would otherwise be
  // read as the failure of the connection's next read.
  ERR_clear_error();
  if (said == 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  stopWith(Stop::kByHandler);
  return false;
}

}  // namespace tandrel
