// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "connections.h"

#include <sys/socket.h>

#include <algorithm>

namespace labservice {
namespace {

// An idle connection younger than this is left alone: its client is most
// likely about to send the request it connected for.
constexpr std::chrono::milliseconds kMinimumIdle(1000);

// A worker serves one connection at a time, from its handshake to its end.
thread_local SSL* served = nullptr;

}  // namespace

Connections::Connections(SSL_CTX* context, std::chrono::milliseconds requestLimit)
    : requestLimit_(requestLimit) {
  // The free callback runs for every SSL object freed while the index
  // exists, whether or not data was stored under it: that reports the end of
  // each connection, right before the server library closes its socket.
  index_ = SSL_get_ex_new_index(0, this, nullptr, nullptr, &Connections::onFree);
  SSL_CTX_set_app_data(context, this);
  SSL_CTX_set_info_callback(context, &Connections::onInfo);
  // Told of every TLS record read, which is how a request's first bytes show
  // before the server library has read a whole line of it.
  SSL_CTX_set_msg_callback(context, &Connections::onRecord);
  SSL_CTX_set_msg_callback_arg(context, this);
}

Connections::~Connections() { CRYPTO_free_ex_index(CRYPTO_EX_INDEX_SSL, index_); }

SSL* Connections::ofThisThread() { return served; }

void Connections::onInfo(const SSL* ssl, int where, int) {
  if ((where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) == 0) return;
  // OpenSSL reports the connection as const; the worker owns it.
  served = const_cast<SSL*>(ssl);
  auto* self = static_cast<Connections*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  std::lock_guard<std::mutex> lock(self->mutex_);
  auto [entry, added] = self->entries_.try_emplace(ssl);
  if (added) entry->second.fd = SSL_get_fd(ssl);
  if (!entry->second.busy) entry->second.since = std::chrono::steady_clock::now();
}

void Connections::onRecord(int writing, int, int type, const void*, size_t, SSL* ssl, void* self) {
  // Records of the handshake are not a request's; one record reports its
  // header once, and only what comes in counts.
  if (writing != 0 || type != SSL3_RT_HEADER || !SSL_is_init_finished(ssl)) return;
  auto* connections = static_cast<Connections*>(self);
  std::lock_guard<std::mutex> lock(connections->mutex_);
  auto entry = connections->entries_.find(ssl);
  if (entry == connections->entries_.end() || entry->second.busy || entry->second.arriving) return;
  entry->second.arriving = std::chrono::steady_clock::now();
}

void Connections::onFree(void* parent, void*, CRYPTO_EX_DATA*, int, long, void* self) {
  auto* connections = static_cast<Connections*>(self);
  std::lock_guard<std::mutex> lock(connections->mutex_);
  connections->entries_.erase(static_cast<const SSL*>(parent));
}

void Connections::requestArrived(const SSL* ssl) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = entries_.find(ssl);
  if (entry == entries_.end()) return;
  entry->second.busy = true;
  entry->second.arriving.reset();
}

void Connections::requestEnded(const SSL* ssl) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = entries_.find(ssl);
  if (entry == entries_.end()) return;
  entry->second.busy = false;
  entry->second.arriving.reset();
  entry->second.since = std::chrono::steady_clock::now();
}

size_t Connections::closeLate() {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  size_t closed = 0;
  for (auto& [ssl, entry] : entries_) {
    if (entry.closing || !entry.arriving || now - *entry.arriving <= requestLimit_) continue;
    // As in closeIdle: the worker reading the request sees it end.
    shutdown(entry.fd, SHUT_RDWR);
    entry.closing = true;
    entry.late = true;
    ++closed;
  }
  return closed;
}

bool Connections::closedLate(const SSL* ssl) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = entries_.find(ssl);
  return entry != entries_.end() && entry->second.late;
}

size_t Connections::closeIdle(size_t wanted, std::chrono::milliseconds quiet) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry*> idle;
  // A connection whose request is still arriving counts as idle too: a
  // client that sends slowly holds its worker as long as one that sends
  // nothing.
  for (auto& [ssl, entry] : entries_) {
    if (entry.closing) {
      if (wanted > 0) --wanted;
    } else if (!entry.busy && now - entry.since >= quiet) {
      idle.push_back(&entry);
    }
  }
  std::sort(idle.begin(), idle.end(),
            [](const Entry* a, const Entry* b) { return a->since < b->since; });
  size_t closed = std::min(idle.size(), wanted);
  for (size_t i = 0; i < closed; ++i) {
    // The worker waiting on this connection sees the end of the stream and
    // lets the connection go. The socket is still open: it is closed only
    // after SSL_free, whose callback waits for this lock.
    shutdown(idle[i]->fd, SHUT_RDWR);
    idle[i]->closing = true;
  }
  return closed;
}

WorkerPool::WorkerPool(size_t workers, Connections& connections,
                       std::function<void(const std::string&)> log)
    : connections_(connections), log_(std::move(log)), workers_(workers) {
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  tend();
}

void WorkerPool::on_idle() { tend(); }

void WorkerPool::tend() {
  size_t late = connections_.closeLate();
  if (late > 0) {
    long seconds = static_cast<long>(connections_.requestLimit().count() / 1000);
    log_("closed " + std::to_string(late) + " slow connection" +
         (late == 1 ? ": its request" : "s: their requests") + " took longer than " +
         std::to_string(seconds) + " seconds to arrive");
  }
  size_t short_of = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.size() > waiting_) short_of = jobs_.size() - waiting_;
  }
  if (short_of == 0) return;
  size_t closed = connections_.closeIdle(short_of, kMinimumIdle);
  if (closed > 0) {
    log_("closed " + std::to_string(closed) + " idle connection" + (closed == 1 ? "" : "s") +
         ": all " + std::to_string(workers_) + " workers were taken");
  }
}

void WorkerPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --waiting_;
      // Stopping, but queued connections still run: each job is what closes
      // its socket. The server loop ends them quickly once stopped.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace labservice
