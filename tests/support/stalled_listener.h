// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Makes a TCP connect to a listening socket hang, for tests of connect limits.
//
// Linux drops a SYN that arrives while a listener's accept queue is full (SYN
// cookies or not), and the client just retransmits it: about 1 s after its
// first attempt, then every second for a few tries on current kernels
// (net.ipv4.tcp_syn_linear_timeouts), doubling after that. A StalledListener
// fills the accept queue of a listening socket with connections of its own,
// so a client's connect() stays in progress until the stall is released and
// the client's next SYN finds room.
//
// Ownership: borrows the listening socket, which must outlive this object, and
// owns the filler connections; the destructor closes those still held.
//
// Threading: one thread at a time. Between stall() and release() nobody may
// accept from the socket, or a filler would leave the queue and let the next
// SYN in.
#ifndef TANDREL_TESTS_SUPPORT_STALLED_LISTENER_H_
#define TANDREL_TESTS_SUPPORT_STALLED_LISTENER_H_

#include <netinet/in.h>

#include <vector>

namespace tandrel::test {

class StalledListener {
 public:
  // REQUIRES: listenFd listens on a 127.0.0.1 address with `backlog`.
  StalledListener(int listenFd, int backlog);
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  // Shrinks the backlog and connects fillers until the accept queue is full.
  // Connections already waiting in the queue count towards it and stay there.
  // False on a socket error, with errno set.
  bool stall();
  // Restores the original backlog so that connections are admitted again. The
  // fillers stay queued until accepted: show each accepted connection to
  // takeFiller(). False on a socket error, with errno set.
  bool release();
  bool stalled() const { return stalled_; }

  // True if `peer`, the address accept() reported, is one of our fillers; it
  // is then forgotten and our end closed. The caller closes its own end.
  bool takeFiller(const sockaddr_in& peer);

 private:
  struct Filler {
    int fd;
    sockaddr_in address;  // our end, as accept() reports the peer
  };

  bool addFiller();
  int queueLength() const;
  bool queueFull() const;

  const int listenFd_;
  const int backlog_;
  bool stalled_ = false;
  std::vector<Filler> fillers_;
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_STALLED_LISTENER_H_
