// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Keeping the server's workers for the clients that use them.
//
// The server library gives each connection a worker thread for as long as the
// connection stays open, also while a kept-alive connection waits for its
// next request. With every worker waiting on such an idle connection, a new
// client would wait in the queue until one of them timed out. So the service
// knows which connections are idle (Connections, told by OpenSSL when a
// connection starts and ends and by the server glue when a request starts and
// ends), and when a connection waits for a worker, the longest-idle ones are
// closed to make room (WorkerPool). A client whose idle connection was closed
// simply connects again, as it must after any keep-alive timeout.
//
// A client that sends its request slowly holds a worker just as long, so a
// connection counts as idle until its request has arrived whole, head and
// body, and a request that takes longer than a set time to arrive, from its
// first byte on, has its connection closed whatever the workers are doing.
#ifndef TANDREL_SERVICE_CONNECTIONS_H_
#define TANDREL_SERVICE_CONNECTIONS_H_

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace labservice {

// The TLS connections of one SSL_CTX. Safe from any thread.
class Connections {
 public:
  // Installs the callbacks on `context`. A request may take `requestLimit`
  // to arrive.
  // REQUIRES: no connection of `context` exists yet, and this object outlives
  // every connection made with it.
  Connections(SSL_CTX* context, std::chrono::milliseconds requestLimit);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // The connection the calling worker thread serves: the last one whose
  // handshake started on this thread, nullptr before any.
  static SSL* ofThisThread();

  // Called by the worker serving `ssl` once its request has arrived whole
  // (or the service will read no more of it), and when its answer has been
  // written. In between the connection is neither idle nor bounded.
  void requestArrived(const SSL* ssl);
  void requestEnded(const SSL* ssl);

  // Shuts down the connections whose request began to arrive more than the
  // request limit ago and has not arrived whole yet. Returns how many.
  size_t closeLate();
  // Whether `ssl` was shut down by closeLate().
  bool closedLate(const SSL* ssl);
  std::chrono::milliseconds requestLimit() const { return requestLimit_; }

  // Makes sure `wanted` connections are on their way out: counts those
  // already being closed, then shuts down idle ones (no request in progress
  // and quiet for at least `quiet`), the longest-idle first. Returns how many
  // it shut down.
  size_t closeIdle(size_t wanted, std::chrono::milliseconds quiet);

 private:
  struct Entry {
    int fd = -1;
    bool busy = false;     // a request has arrived whole and is being answered
    bool closing = false;  // shut down by closeIdle or closeLate, not yet freed
    bool late = false;     // shut down by closeLate
    std::chrono::steady_clock::time_point since;  // last handshake or answer
    // When the first record of the request now arriving came; none between
    // requests.
    std::optional<std::chrono::steady_clock::time_point> arriving;
  };
  static void onInfo(const SSL* ssl, int where, int ret);
  static void onRecord(int writing, int version, int type, const void* data, size_t length,
                       SSL* ssl, void* self);
  static void onFree(void* parent, void* data, CRYPTO_EX_DATA* all, int index, long argl,
                     void* self);

  const std::chrono::milliseconds requestLimit_;
  int index_;  // OpenSSL ex_data index whose free callback reports SSL_free
  std::mutex mutex_;
  std::map<const SSL*, Entry> entries_;  // guarded by mutex_
};

// The server's workers: `workers` threads taking connections in the order
// they arrived. When a connection is queued and no worker is free, idle
// connections are closed to make room; the listener also calls on_idle
// regularly, which checks again once idle connections are old enough, and
// each time closes the connections whose request is late.
// The listener thread calls enqueue, on_idle and shutdown; shutdown lets the
// workers finish the queued connections (each job closes its socket), then
// joins them. `log` gets a line whenever idle connections were closed.
class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t workers, Connections& connections, std::function<void(const std::string&)> log);
  ~WorkerPool() override;

  void enqueue(std::function<void()> job) override;
  void shutdown() override;
  void on_idle() override;

 private:
  void work();
  void tend();

  Connections& connections_;
  const std::function<void(const std::string&)> log_;
  const size_t workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  size_t waiting_ = 0;                      // workers without a job; guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace labservice

#endif  // TANDREL_SERVICE_CONNECTIONS_H_
