// The end of a limited span of time, counted on the steady clock, that every
// step of setting up a connection (lookup, connect, proxy tunnel, handshake)
// takes its share from. A limit of 0 never ends. A value; safe to copy and
// to read from any thread.
#ifndef TANDREL_NET_DEADLINE_H_
#define TANDREL_NET_DEADLINE_H_

#include <chrono>

namespace tandrel {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(int limitMs)
      : limited_(limitMs > 0), end_(Clock::now() + std::chrono::milliseconds(limitMs)) {}
  // Milliseconds left (at least 0), or -1 without a limit.
  int leftMs() const {
    if (!limited_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  bool passed() const { return leftMs() == 0; }

 private:
  bool limited_;
  Clock::time_point end_;
};

}  // namespace tandrel

#endif  // TANDREL_NET_DEADLINE_H_
