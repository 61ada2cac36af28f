// A scripted HTTPS server standing in for the lab web service.
//
// TestPeer listens on 127.0.0.1:443 inside the test process's private network
// namespace (see netns_main.cpp), presents one of the test PKI identities and
// answers each HTTP request with the next scripted Reply, or with whatever a
// Handler computes. It records every request byte for byte so tests can assert
// exactly what the library put on the wire.
//
// Threading: one accept thread plus one thread per connection, because the
// library may hold two connections at once (a caller and a background
// worker). All public methods may be called from any thread, including from
// inside a Handler. The destructor closes every connection, whatever state it
// is in, and joins all threads.
#ifndef TANDREL_TESTS_SUPPORT_TEST_PEER_H_
#define TANDREL_TESTS_SUPPORT_TEST_PEER_H_

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pki.h"

namespace tandrel::test {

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
  };
  Cut cut = Cut::kDrop;
  // Send the whole reply, then close the connection (with close_notify).
  bool closeAfterReply = false;
  // Read the request, send nothing, close at once.
  bool noReply = false;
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

struct Received {
  int connection;     // accept order, from 0
  int index;          // request number within that connection, from 0
  std::string bytes;  // the whole request exactly as received
};

using Handler = std::function<Reply(const Received&)>;

class TestPeer {
 public:
  // Starts listening at once; throws std::runtime_error if it cannot.
  explicit TestPeer(Identity id = Identity::Localhost);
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

  std::vector<Received> received() const;
  std::vector<std::string> requests() const;
  // SNI host name per connection that has completed a handshake, in accept
  // order; "" where the client sent none.
  std::vector<std::string> serverNames() const;
  // Accepted TCP connections, handshake or not.
  int connections() const;

  // Blocks until at least n requests have been received; false on timeout.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Blocks (at most 10 s) until every accepted connection has been closed by
  // either side. On timeout it records a test failure and returns false.
  bool waitForQuiet();

 private:
  struct Connection {
    int fd = -1;  // -1 once the serving thread has closed it
    bool handshakeDone = false;
    std::string serverName;
    std::thread thread;
  };

  void acceptLoop();
  void serve(Connection* conn, int number);
  Reply replyFor(const Received& request);
  void closeConnection(Connection* conn);

  SSL_CTX* ctx_ = nullptr;
  BIO_METHOD* bioMethod_ = nullptr;
  int listenFd_ = -1;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::list<Connection> connections_;  // stable addresses for serving threads
  int openConnections_ = 0;
  int maxTls_ = 0;  // 0: no cap
  std::vector<Received> received_;
  std::vector<Reply> script_;
  size_t scriptNext_ = 0;
  Handler handler_;
  std::mutex handlerMu_;  // serializes handler calls; never held with mu_
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_TEST_PEER_H_
