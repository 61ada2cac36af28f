// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// CallControl: how a caller steers a session's call while it runs. Another
// thread may stop it (cancelCall), and a progress handler hears how far the
// answer has come and may stop it too. A stopped call ends at the wait it is
// in, or at its next one, because every wait of a call watches this object's
// wake-up beside its socket.
//
// Ownership: one per session, owned by it; the session's connection points
// at it (see Connection::control).
//
// Threading: cancel() is safe from any thread at any time while the object
// lives. Everything else runs on the thread that makes the session's calls,
// one call at a time.
#ifndef TANDREL_NET_CALL_CONTROL_H_
#define TANDREL_NET_CALL_CONTROL_H_

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/platform.h"
#include "tandrel.h"

namespace tandrel {

class CallControl {
 public:
  // Who stopped the call in progress.
  enum class Stop { kNone, kCancelled, kByHandler };

  CallControl();
  ~CallControl();
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // Brackets one call: only between them can cancel() stop anything, and
  // each call starts unstopped, whatever happened to the one before.
  void beginCall();
  void endCall();

  // Stops the call in progress, if there is one; otherwise does nothing.
  void cancel();

  // How the call in progress was stopped, if it was.
  Stop stopped() const { return static_cast<Stop>(stop_.load(std::memory_order_acquire)); }
  bool isStopped() const { return stopped() != Stop::kNone; }

  // What the waits of this session's calls watch besides their socket; null
  // when the system had none to give.
  const WakeUp* wakeUp() const { return wakeOpen_ ? &wake_ : nullptr; }

  // A null handler removes it.
  void setProgressHandler(TandrelProgressHandler handler, void* context);
  bool hasProgressHandler() const { return handler_ != nullptr; }
  // A new answer begins: its first report comes after the first interval.
  void startAnswer();
  // Tells the handler how much of the answer's body has come (`expected`:
  // its announced length, or -1), at most ten times a second, and always
  // when `complete`. Returns false, with the call stopped, when the handler
  // asked for that.
  bool reportProgress(long long received, long long expected, bool complete);

 private:
  using Clock = std::chrono::steady_clock;
  // Both under mutex_.
  void stopWith(Stop why);
  void clearStop();

  std::mutex mutex_;  // makes a cancel and the start or end of a call one step each
  bool inCall_ = false;
  std::atomic<int> stop_{static_cast<int>(Stop::kNone)};
  WakeUp wake_;
  bool wakeOpen_ = false;

  TandrelProgressHandler handler_ = nullptr;
  void* context_ = nullptr;
  unsigned piecesSinceClock_ = 0;
  Clock::time_point nextReport_;
};

}  // namespace tandrel

#endif  // TANDREL_NET_CALL_CONTROL_H_
