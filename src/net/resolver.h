// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Looking up a host name (the service's or a proxy's) for the addresses to
// connect to, within the connect limit.
//
// The system's resolver takes no time limit, so a limited lookup runs on a
// thread of its own and the caller waits for it only as long as its limit
// allows; a lookup that outlives the limit finishes in the background and
// its answer is dropped. An address literal ("192.0.2.1", "2001:db8::1")
// is taken as it is, at once. A name server that never answers would then leave
// one thread behind per attempt, so the lookups in flight are bounded for
// the whole process: a caller that finds every slot taken waits for one
// within its limit, and a caller that gets none fails as a lookup that took
// too long does.
//
// Safe from any thread.
#ifndef TANDREL_NET_RESOLVER_H_
#define TANDREL_NET_RESOLVER_H_

#include <string>
#include <vector>

#include "net/deadline.h"
#include "platform/socket_headers.h"

namespace tandrel {

// The most lookups running on threads of their own at once, in the whole
// process.
constexpr int kMostLookupsInFlight = 4;

// One address of a host, its port still 0.
struct HostAddress {
  sockaddr_storage address;
  unsigned length;  // of the part of `address` in use
  int family() const { return address.ss_family; }
  // "192.0.2.1" or "2001:db8::1", for people.
  std::string text() const;
};

struct Lookup {
  int status = 0;         // getaddrinfo()'s result; meaningless when timedOut
  bool timedOut = false;  // no answer, or no slot for one, within the limit
  std::vector<HostAddress> addresses;  // IPv6 and IPv4 alike, in the resolver's order
};

// The addresses of `host` (a name, or an IPv4 or IPv6 literal without
// brackets), looked up before `deadline`; without a limit on the caller's
// own thread. A stop of the call (see Deadline) ends the wait as a lookup
// that took too long.
Lookup resolve(const std::string& host, const Deadline& deadline);

// Lookups on threads of their own that have not returned yet, whether or not
// anyone still waits for them.
int lookupsInFlight();

}  // namespace tandrel

#endif  // TANDREL_NET_RESOLVER_H_
