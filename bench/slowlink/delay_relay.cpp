// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "delay_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tandrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// How much one side may have on its way before the relay stops reading it,
// so that a fast sender meets the link's rate as back-pressure.
constexpr size_t kMostQueuedBytes = 4 << 20;
constexpr size_t kReadBytes = 64 * 1024;

// Bytes read from one side, and when they reach the other. A piece with
// `end` set carries no bytes: the side it came from has closed.
struct Piece {
  Clock::time_point due;
  std::string bytes;
  bool end = false;
};

// One way of a connection.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Piece> queue;
  size_t sentOfFront = 0;
  size_t queuedBytes = 0;
  Clock::time_point linkFreeAt;  // when the link has carried what is queued
  bool readEnded = false;        // `from` closed or failed: nothing more to read
  bool endDelivered = false;     // and `to` has been told
  bool blocked = false;          // `to` took less than offered: wait until writable
};

struct Link {
  Direction up;    // client to server
  Direction down;  // server to client
  // Nothing the client sends departs before the TCP set-up's round trip.
  Clock::time_point openAt;
  bool firstUp = true;
  bool heardFromServer = true;  // the start counts as having heard
  bool dead = false;
};

bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in addressOf(const std::string& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + ip);
  }
  return address;
}

// True when `bytes`, the first a client sent, are a TLS ClientHello that
// carries a pre_shared_key extension (a session offered for resumption).
// Reads only what is there; a hello split over pieces is not looked into.
bool offersResumption(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t end = bytes.size();
  size_t at = 5 + 4 + 2 + 32;  // record and handshake headers, version, random
  auto skip = [&](size_t lengthBytes) {
    if (at + lengthBytes > end) return false;
    size_t length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | b[at + i];
    at += lengthBytes + length;
    return at <= end;
  };
  if (!skip(1) || !skip(2) || !skip(1)) return false;  // session id, ciphers, compression
  if (at + 2 > end) return false;
  at += 2;  // the extensions' total length
  while (at + 4 <= end) {
    unsigned type = b[at] << 8 | b[at + 1];
    if (type == 41) return true;
    at += 2;
    if (!skip(2)) return false;
  }
  return false;
}

bool isClientHello(const std::string& bytes) {
  return bytes.size() > 5 && bytes[0] == 0x16 && bytes[5] == 0x01;
}

}  // namespace

struct DelayRelay::Impl {
  Settings settings;
  std::atomic<long long> oneWayUs{0};  // settings.oneWay, changeable while running

  Clock::duration oneWay() const { return std::chrono::microseconds(oneWayUs.load()); }
  int listenFd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::list<Link> links;
  mutable std::mutex mu;
  Counts counts;

  ~Impl() {
    for (Link& link : links) closeLink(link);
    if (listenFd >= 0) close(listenFd);
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  void count(void (*change)(Counts&)) {
    std::lock_guard<std::mutex> lock(mu);
    change(counts);
  }

  static void closeLink(Link& link) {
    if (link.up.from >= 0) close(link.up.from);
    if (link.up.to >= 0) close(link.up.to);
    link.up.from = link.up.to = link.down.from = link.down.to = -1;
    link.dead = true;
  }

  void acceptOne() {
    int client = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = addressOf(settings.serverIp, settings.serverPort);
    // Loopback: the connect is done at once, before the client's bytes are due.
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !setNonBlocking(server)) {
      close(client);
      if (server >= 0) close(server);
      return;
    }
    // The relay hands each piece over when it is due, as the link would
    // deliver it: its own writes must not wait for acknowledgements.
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Link& link = links.emplace_back();
    link.up.from = link.down.to = client;
    link.up.to = link.down.from = server;
    const Clock::time_point now = Clock::now();
    link.openAt = now + 2 * oneWay();
    link.up.linkFreeAt = link.down.linkFreeAt = now;
    count([](Counts& c) { ++c.connections; });
  }

  // Queues what `from` has to say, or its end.
  void readSide(Link& link, Direction& way, bool up) {
    char buffer[kReadBytes];
    ssize_t got = recv(way.from, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    const Clock::time_point now = Clock::now();
    Clock::time_point departs = std::max(now, way.linkFreeAt);
    if (up) departs = std::max(departs, link.openAt);
    Piece piece;
    if (got <= 0) {
      piece.end = true;
      way.readEnded = true;
    } else {
      piece.bytes.assign(buffer, static_cast<size_t>(got));
      way.queuedBytes += piece.bytes.size();
    }
    const auto carrying = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(piece.bytes.size()) / settings.bytesPerSecond));
    way.linkFreeAt = departs + carrying;
    piece.due = way.linkFreeAt + oneWay();
    if (!piece.end) noteRead(link, piece.bytes, up);
    way.queue.push_back(std::move(piece));
  }

  void noteRead(Link& link, const std::string& bytes, bool up) {
    std::lock_guard<std::mutex> lock(mu);
    if (!up) {
      ++counts.serverPieces;
      counts.bytesDown += static_cast<long long>(bytes.size());
      return;
    }
    ++counts.clientPieces;
    counts.bytesUp += static_cast<long long>(bytes.size());
    if (link.heardFromServer) ++counts.clientFlights;
    link.heardFromServer = false;
    if (link.firstUp && isClientHello(bytes)) {
      ++counts.handshakes;
      if (offersResumption(bytes)) ++counts.resumptionOffers;
    }
    link.firstUp = false;
  }

  // Hands over every piece that is due; false when the link broke.
  bool deliver(Link& link, Direction& way, bool up, Clock::time_point now) {
    while (!way.queue.empty() && way.queue.front().due <= now) {
      Piece& piece = way.queue.front();
      if (piece.end) {
        shutdown(way.to, SHUT_WR);
        way.endDelivered = true;
        way.queue.pop_front();
        continue;
      }
      const char* at = piece.bytes.data() + way.sentOfFront;
      size_t left = piece.bytes.size() - way.sentOfFront;
      ssize_t sent = send(way.to, at, left, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
        way.blocked = true;
        return true;
      }
      if (sent <= 0) return false;
      way.blocked = false;
      way.sentOfFront += static_cast<size_t>(sent);
      if (way.sentOfFront < piece.bytes.size()) {
        way.blocked = true;
        return true;
      }
      way.queuedBytes -= piece.bytes.size();
      way.sentOfFront = 0;
      way.queue.pop_front();
      if (!up) link.heardFromServer = true;
    }
    return true;
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
      std::vector<std::pair<Link*, bool>> owners;  // per fd after the first two: link, is client
      Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (Link& link : links) {
        for (bool client : {true, false}) {
          Direction& reading = client ? link.up : link.down;
          Direction& writing = client ? link.down : link.up;
          short events = 0;
          if (!reading.readEnded && reading.queuedBytes < kMostQueuedBytes) events |= POLLIN;
          if (writing.blocked) events |= POLLOUT;
          fds.push_back({client ? link.up.from : link.down.from, events, 0});
          owners.emplace_back(&link, client);
        }
        for (Direction* way : {&link.up, &link.down}) {
          if (!way->queue.empty() && !way->blocked) next = std::min(next, way->queue.front().due);
        }
      }
      // To the microsecond: a millisecond's rounding per piece would add up
      // over a day's pieces.
      timespec wait{};
      timespec* timeout = nullptr;
      if (next != Clock::time_point::max()) {
        const long long ns = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count());
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
        timeout = &wait;
      }
      if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;  // told to stop
      if (fds[1].revents & POLLIN) acceptOne();
      for (size_t i = 2; i < fds.size(); ++i) {
        auto [link, client] = owners[i - 2];
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          Direction& reading = client ? link->up : link->down;
          if (!reading.readEnded) readSide(*link, reading, client);
        }
        if (fds[i].revents & POLLOUT) (client ? link->down : link->up).blocked = false;
      }
      now = Clock::now();
      for (Link& link : links) {
        if (!deliver(link, link.up, true, now) || !deliver(link, link.down, false, now) ||
            (link.up.endDelivered && link.down.endDelivered)) {
          closeLink(link);
        }
      }
      links.remove_if([](const Link& link) { return link.dead; });
    }
  }
};

DelayRelay::DelayRelay(Settings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->oneWayUs = impl_->settings.oneWay.count();
  if (pipe2(impl_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  impl_->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  sockaddr_in address = addressOf(impl_->settings.listenIp, impl_->settings.listenPort);
  if (impl_->listenFd < 0 ||
      setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listenFd, 1024) != 0) {
    throw std::runtime_error(std::string("the relay cannot listen: ") + std::strerror(errno));
  }
  impl_->thread = std::thread([this] { impl_->run(); });
}

DelayRelay::~DelayRelay() {
  char stop = 's';
  if (write(impl_->wake[1], &stop, 1) != 1) std::terminate();
  impl_->thread.join();
}

DelayRelay::Counts DelayRelay::counts() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->counts;
}

void DelayRelay::resetCounts() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->counts = Counts{};
}

std::chrono::microseconds DelayRelay::roundTrip() const {
  return 2 * std::chrono::microseconds(impl_->oneWayUs.load());
}

void DelayRelay::setOneWay(std::chrono::microseconds oneWay) { impl_->oneWayUs = oneWay.count(); }

}  // namespace tandrel::bench
