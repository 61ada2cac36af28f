// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The end of a limited span of time, counted on the steady clock, that every
// step of setting up a connection (lookup, connect, proxy tunnel, handshake)
// takes its share from. A limit of 0 never ends. It also carries the call's
// control, when the call can be stopped (cancelCall, a progress handler):
// every wait before the deadline watches the control's wake-up as well. A
// value; safe to copy and to read from any thread.
#ifndef TANDREL_NET_DEADLINE_H_
#define TANDREL_NET_DEADLINE_H_

#include <chrono>

#include "net/call_control.h"

namespace tandrel {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(int limitMs, const CallControl* control = nullptr)
      : limited_(limitMs > 0),
        end_(Clock::now() + std::chrono::milliseconds(limitMs)),
        control_(control) {}
  // Milliseconds left (at least 0), or -1 without a limit.
  int leftMs() const {
    if (!limited_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  bool passed() const { return leftMs() == 0; }
  // Whether a stop of the call can end the waits before this deadline.
  bool stoppable() const { return control_ != nullptr; }
  bool stopped() const { return control_ != nullptr && control_->isStopped(); }
  // What a socket wait watches beside its socket; null when not stoppable.
  const WakeUp* wakeUp() const { return control_ != nullptr ? control_->wakeUp() : nullptr; }

 private:
  bool limited_;
  Clock::time_point end_;
  const CallControl* control_;
};

}  // namespace tandrel

#endif  // TANDREL_NET_DEADLINE_H_
