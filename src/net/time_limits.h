// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The time limits of new connections, a setting of the library like the
// service host: how long setting up a connection may take in all, and how
// long one read or write may go without any progress. Both are in
// milliseconds; 0 means no limit. Safe from any thread; a session takes a
// copy when it is created, and the refill thread's sessions use the copy of
// the session they serve.
#ifndef TANDREL_NET_TIME_LIMITS_H_
#define TANDREL_NET_TIME_LIMITS_H_

namespace tandrel {

// Defaults that no healthy service comes near and that no dead one can hide
// behind for long.
constexpr int kDefaultConnectMs = 30000;
constexpr int kDefaultStallMs = 300000;

struct TimeLimits {
  int connectMs = kDefaultConnectMs;  // from the host lookup to the end of the handshake
  int stallMs = kDefaultStallMs;      // one read or write without a byte of progress
};

// The current setting.
TimeLimits timeLimits();

// Changes the setting. Returns false, changing nothing, for a negative value.
bool setTimeLimits(int connectMs, int stallMs);

}  // namespace tandrel

#endif  // TANDREL_NET_TIME_LIMITS_H_
