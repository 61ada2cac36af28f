// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/resolver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace tandrel {
namespace {

// Waits on `changed` (with `lock` held) until `ready()`, the deadline passes
// or the call is stopped. A stop is a flag, not a notification of this
// condition, so a stoppable wait looks at it every few milliseconds.
template <typename Ready>
bool waitWithin(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                const Deadline& deadline, Ready ready) {
  constexpr int kStopCheckMs = 20;
  while (!ready()) {
    int left = deadline.leftMs();
    if (left == 0 || deadline.stopped()) return false;
    int slice = deadline.stoppable() && (left < 0 || left > kStopCheckMs) ? kStopCheckMs : left;
    if (slice < 0) {
      changed.wait(lock);
    } else {
      changed.wait_for(lock, std::chrono::milliseconds(slice));
    }
  }
  return true;
}

// Counts the lookups running on threads of their own. Allocated once and
// never freed: a lookup thread may still hand its slot back while the
// process exits and static objects are being destroyed.
class LookupSlots {
 public:
  // Takes a slot, waiting for one until the deadline or a stop; false when
  // none came.
  bool take(const Deadline& deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!waitWithin(freed_, lock, deadline, [this] { return inUse_ < kMostLookupsInFlight; })) {
      return false;
    }
    ++inUse_;
    return true;
  }
  void give() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inUse_;
    freed_.notify_one();
  }
  int inUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int inUse_ = 0;
};

LookupSlots& slots() {
  static LookupSlots* const instance = new LookupSlots;
  return *instance;
}

// With AI_NUMERICHOST (`flags`) only an address literal is taken, at once
// and without asking anyone.
Lookup resolveNow(const std::string& host, int flags = 0) {
  Lookup lookup;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;  // IPv6 and IPv4, in the order the system prefers
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  lookup.status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  for (addrinfo* a = lookup.status == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    HostAddress address{};
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = static_cast<unsigned>(a->ai_addrlen);
    lookup.addresses.push_back(address);
  }
  if (found != nullptr) freeaddrinfo(found);
  // Found, but nothing this library can connect to.
  if (lookup.status == 0 && lookup.addresses.empty()) lookup.status = EAI_NONAME;
  return lookup;
}

Lookup timedOut() {
  Lookup late;
  late.timedOut = true;
  return late;
}

}  // namespace

std::string HostAddress::text() const {
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw = family() == AF_INET6
                        ? static_cast<const void*>(
                              &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                        : &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
  inet_ntop(family(), raw, text, sizeof text);
  return text;
}

Lookup resolve(const std::string& host, const Deadline& deadline) {
  // The system's resolver can be neither limited nor stopped: a lookup that
  // must be either runs on a thread of its own. An address literal asks no
  // name server, so it needs neither a thread nor a slot.
  if (deadline.leftMs() < 0 && !deadline.stoppable()) return resolveNow(host);
  Lookup literal = resolveNow(host, AI_NUMERICHOST);
  if (literal.status == 0) return literal;
  if (!slots().take(deadline)) return timedOut();
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Lookup lookup;
  };
  std::shared_ptr<Shared> shared;
  // The thread may outlive the caller's wait and even the host program's
  // hold on the library.
  keepLibraryLoaded();
  try {
    shared = std::make_shared<Shared>();
    std::thread([shared, host] {
      Lookup lookup;
      try {
        lookup = resolveNow(host);
      } catch (const std::bad_alloc&) {
        lookup.status = EAI_MEMORY;  // told as a lookup that failed
      }
      slots().give();
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->lookup = std::move(lookup);
      shared->finished = true;
      shared->done.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    slots().give();
    return resolveNow(host);  // no thread to be had: look up without a limit
  } catch (...) {
    slots().give();  // the slot is the process's: never lost with a failed call
    throw;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!waitWithin(shared->done, lock, deadline, [&] { return shared->finished; })) {
    return timedOut();
  }
  return std::move(shared->lookup);
}

int lookupsInFlight() { return slots().inUse(); }

}  // namespace tandrel
