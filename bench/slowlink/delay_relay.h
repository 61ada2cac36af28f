// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A TCP relay that puts a slow link between a client and a server on one
// machine: every byte waits a fixed time each way, the link carries a fixed
// number of bytes per second each way, and a new connection can carry
// nothing before one round trip has passed (the TCP set-up a distant
// service costs). tc netem would do this in the kernel, but it is not
// available everywhere, so the relay does it in user space.
//
// What it cannot model: TCP's own acknowledgements still travel at loopback
// speed, so a client whose write waits for an acknowledgement (Nagle's
// algorithm) waits microseconds here where it would wait a round trip on a
// real link. It counts what such a wait would be made of instead (writes
// that arrive as separate pieces), so they show in its figures.
//
// It also counts, for the figures of a benchmark: connections, TLS
// handshakes (a ClientHello as the first bytes of a connection) and how
// many of them offered a session to resume, the client's flights (bytes
// sent after it last heard from the server: each one waits for an answer,
// so each costs a round trip on a real link), the pieces each side wrote
// and the bytes each way.
//
// Threading: the relay runs on a thread of its own from construction to
// destruction; counts() and resetCounts() may be called from any thread.
#ifndef TANDREL_BENCH_SLOWLINK_DELAY_RELAY_H_
#define TANDREL_BENCH_SLOWLINK_DELAY_RELAY_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tandrel::bench {

class DelayRelay {
 public:
  struct Settings {
    std::string listenIp = "127.0.0.1";
    uint16_t listenPort = 443;
    std::string serverIp = "127.0.0.1";
    uint16_t serverPort = 8443;
    std::chrono::microseconds oneWay{20000};  // the delay each way
    double bytesPerSecond = 1e6;              // the link's rate each way
  };

  struct Counts {
    long connections = 0;
    long handshakes = 0;        // connections that began with a TLS ClientHello
    long resumptionOffers = 0;  // of them, those that offered a session to resume
    long clientFlights = 0;     // bursts of client bytes after server bytes (or the start)
    long clientPieces = 0;      // reads from the client that brought bytes
    long serverPieces = 0;      // the same from the server
    long long bytesUp = 0;      // client to server
    long long bytesDown = 0;    // server to client
  };

  // Starts listening and relaying at once; throws std::runtime_error when
  // the listening socket cannot be made.
  explicit DelayRelay(Settings settings);
  // Stops relaying and closes every connection.
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  Counts counts() const;
  void resetCounts();

  // One round trip of the link: twice the delay each way.
  std::chrono::microseconds roundTrip() const;
  // Changes the delay each way for bytes read from now on.
  void setOneWay(std::chrono::microseconds oneWay);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_SLOWLINK_DELAY_RELAY_H_
