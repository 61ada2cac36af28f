// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A scripted HTTPS server standing in for the lab web service.
//
// TestPeer listens on 127.0.0.1 (port 443 unless told otherwise) inside the
// test process's private network namespace (see netns_main.cpp), presents one
// of the test PKI identities and answers each HTTP request with the next
// scripted Reply, or with whatever a Handler computes. It records every
// request byte for byte so tests can assert exactly what the library put on
// the wire.
//
// It can also be slow or unresponsive at each step, for tests of time limits:
//   slow connect        stallAcceptsFor(d): connect() completes at the first
//                       SYN retransmission after d, about 1 s for d < 1 s
//   connect that hangs  stallAccepts(true), never released (the client gives
//                       up by itself only after about two minutes)
//   slow handshake      setHandshakeDelay(d)
//   no handshake        setHandshakeDelay(kForever)
//   slow answer         Reply::delayFirst and Reply::pause
//   no answer           Reply::silent
// Every wait ends early when the client hangs up or the peer is destroyed, so
// none of them outlives the test.
//
// Threading: one accept thread plus one thread per connection, because the
// library may hold two connections at once (a caller and a background
// worker). All public methods may be called from any thread, including from
// inside a Handler. The destructor closes every connection, whatever state it
// is in, and joins all threads. The peer's own waits shrug off EINTR, so tests
// may run interval timers that signal any thread.
#ifndef TANDREL_TESTS_SUPPORT_TEST_PEER_H_
#define TANDREL_TESTS_SUPPORT_TEST_PEER_H_

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pki.h"

namespace tandrel::test {

class StalledListener;

// A wait that ends only when the client hangs up or the peer is destroyed.
inline constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// What the peer sends back for one request.
struct Reply {
  // Each element goes out with its own SSL_write, so it arrives as its own
  // TLS record(s); splitting a reply forces the client to read it in pieces.
  // Empty elements are skipped. Elements above 16 KB are sent as several
  // maximum-size records.
  std::vector<std::string> records;
  // If >= 0: send only the first closeAfter bytes of the concatenated records
  // (record boundaries kept), then drop the TCP connection without a TLS
  // close_notify, like a server that crashed mid-reply.
  long closeAfter = -1;
  // How a reply cut by closeAfter ends.
  enum class Cut {
    kDrop,         // TCP closed without a word, as above
    kCloseNotify,  // a TLS close_notify alert, then TCP closed
    kFatalAlert,   // a bare fatal alert record the client must refuse, then TCP closed
    kReset,        // a TCP reset, as from a server whose socket had closed already
  };
  Cut cut = Cut::kDrop;
  // Send the whole reply, then close the connection (with close_notify).
  bool closeAfterReply = false;
  // Read the request, send nothing, close at once.
  bool noReply = false;
  // Read the request, send nothing and keep the connection open, neither
  // answering nor closing, until the client hangs up or the peer is
  // destroyed. Later bytes on that connection are neither read nor recorded.
  bool silent = false;
  // Waited after the request has been read, before anything else happens to
  // this reply (its first record, the cut at closeAfter = 0, the close of
  // noReply), so the client sits in a read with no byte to show for it.
  std::chrono::milliseconds delayFirst{0};
  // Waited before each element of `records` after the first one sent: a reply
  // in N non-empty elements takes about delayFirst + (N-1) * pause.
  std::chrono::milliseconds pause{0};
};

// "HTTP/1.1 <status> <reason>\r\n", each header, "Content-Length: <n>\r\n\r\n"
// and the body, as one record.
Reply http(int status, std::string body = "",
           std::vector<std::pair<std::string, std::string>> headers = {
               {"Content-Type", "text/xml"}});
// Exactly `bytes`, as one record.
Reply raw(std::string bytes);
// `bytes` cut into records at the given ascending offsets.
Reply split(std::string bytes, std::vector<size_t> cuts);
// `reply` cut off after its first `bytes` bytes, the TCP connection dropped.
Reply cutAfter(Reply reply, long bytes);
// Reads the request and neither answers nor closes.
Reply silent();
// Reads the request and ends the connection `how` without a byte of answer:
// a server closing a kept-alive connection just as a request arrives.
Reply unanswered(Reply::Cut how);

struct Received {
  int connection;     // accept order, from 0
  int index;          // request number within that connection, from 0
  std::string bytes;  // the whole request exactly as received
};

using Handler = std::function<Reply(const Received&)>;

class TestPeer {
 public:
  // Starts listening on 127.0.0.1:port at once (port 0: any free port, see
  // port()); throws std::runtime_error if it cannot. Peers on different ports
  // run side by side.
  // `address` is any loopback address (127.0.0.1 unless told otherwise), or
  // "::1"; stallAccepts() works on 127.x addresses only.
  explicit TestPeer(Identity id = Identity::Localhost, uint16_t port = 443,
                    const std::string& address = "127.0.0.1");
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Answers the next requests, in global arrival order, with these replies.
  // Replaces any unused scripted replies and any handler. Requests beyond the
  // script get http(500) and are still recorded.
  void script(std::vector<Reply> replies);
  // Computes each reply from its request instead. Calls are serialized, so
  // the handler needs no locking of its own; it may call this peer's
  // accessors. Replaces any script.
  void handle(Handler h);
  // Caps the protocol version for connections accepted from now on (e.g.
  // TLS1_1_VERSION), lowering the security level so OpenSSL agrees to speak it.
  void setMaxTls(int version);
  // Declines, from now on, every TLS session a client offers to resume, so
  // each handshake is a full one; tickets are still issued. The peer keeps
  // no sessions of its own: only tickets are ever resumed.
  void refuseResumption(bool refuse);
  // For connections accepted from now on: wait this long after accepting TCP
  // before taking part in the TLS handshake (the client's hello waits unread);
  // kForever holds the bare TCP connection open without ever starting it. The
  // wait ends early, and the connection is closed, when the client hangs up or
  // the peer is destroyed.
  void setHandshakeDelay(std::chrono::milliseconds delay);
  // Each connection reads at most `bytes` in all (counted from its start;
  // the setting is consulted before every read, so it may change while a
  // connection is open). A request it cannot read whole is not recorded: the
  // peer stops reading and holds the connection until the client hangs up or
  // the peer is destroyed, so the client's writes back up until they stall.
  void setReadLimit(size_t bytes);

  // While stalled the peer accepts nothing and keeps its listen queue full
  // with connections of its own, so the kernel drops every client SYN and a
  // client's connect() stays in progress (see stalled_listener.h). Once
  // released, the client's next SYN retransmission (about 1 s after its first
  // attempt, then every second or so) connects and it is served as usual. The
  // peer's own connections are never counted or served. Connections already
  // queued when the stall begins are served after it.
  void stallAccepts(bool stalled);
  // Stalls now and releases by itself after `duration` (kForever: only when
  // told). A client connecting meanwhile completes at its first SYN
  // retransmission after that, so any duration under 1 s gives a connect of
  // about 1 s.
  void stallAcceptsFor(std::chrono::milliseconds duration);

  // The port listened on.
  uint16_t port() const { return port_; }

  std::vector<Received> received() const;
  std::vector<std::string> requests() const;
  // SNI host name per connection that has completed a handshake, in accept
  // order; "" where the client sent none.
  std::vector<std::string> serverNames() const;
  // Per connection that has completed a handshake, in accept order: whether
  // it resumed an earlier TLS session.
  std::vector<bool> resumed() const;
  // Accepted TCP connections from clients, handshake or not.
  int connections() const;

  // Blocks until at least n requests have been received; false on timeout.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Blocks (at most 10 s) until every accepted connection has been closed by
  // either side. On timeout it records a test failure and returns false.
  bool waitForQuiet();

 private:
  struct Connection {
    int fd = -1;  // -1 once the serving thread has closed it
    // Settings in force when it was accepted.
    int maxTls = 0;
    std::chrono::milliseconds handshakeDelay{0};
    bool handshakeDone = false;
    std::string serverName;
    bool resumed = false;
    std::thread thread;
  };
  bool listenOn(const std::string& address, uint16_t port);
  void acceptLoop();
  int acceptTimeoutLocked();
  bool acceptPendingLocked();
  void setStallLocked(bool stalled);
  void wakeAcceptLoop();
  void serve(Connection* conn, int number);
  SSL* newSsl(const Connection& conn);
  static SSL_TICKET_RETURN judgeTicket(SSL* ssl, SSL_SESSION* session, const unsigned char* name,
                                       size_t nameLength, SSL_TICKET_STATUS status, void* arg);
  bool handshake(SSL* ssl, Connection* conn);
  bool serveRequests(SSL* ssl, int fd, int number);
  std::optional<std::string> readRequest(SSL* ssl, int fd, std::string& pending, size_t& read);
  Reply replyFor(const Received& request);
  void closeConnection(Connection* conn);

  SSL_CTX* ctx_ = nullptr;
  BIO_METHOD* bioMethod_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  int wakeFd_ = -1;  // eventfd that interrupts the accept thread's poll()
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::list<Connection> connections_;  // stable addresses for serving threads
  int openConnections_ = 0;
  int maxTls_ = 0;  // 0: no cap
  bool refuseResumption_ = false;
  std::chrono::milliseconds handshakeDelay_{0};
  size_t readLimit_ = SIZE_MAX;
  std::unique_ptr<StalledListener> stall_;
  std::chrono::steady_clock::time_point stallEnd_;  // max(): until told
  std::vector<Received> received_;
  std::vector<Reply> script_;
  size_t scriptNext_ = 0;
  Handler handler_;
  std::mutex handlerMu_;  // serializes handler calls; never held with mu_
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_TEST_PEER_H_
