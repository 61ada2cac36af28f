// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// An HTTP proxy whose answers to CONNECT are scripted byte for byte, for the
// answers a real proxy (TinyProxy) never gives: interim heads, bare line
// feeds, control characters, an echo of the request. After an answer that
// agrees, it relays the tunnel to the TLS peer as a real proxy would.
//
// Listens on 127.0.0.1 or ::1 in the test's private network; serves one
// connection at a time, on a thread of its own.
//
// Threading: the accessors may be called from any thread. The destructor
// ends the connection being served and joins the thread.
#ifndef TANDREL_TESTS_SUPPORT_SCRIPTED_PROXY_H_
#define TANDREL_TESTS_SUPPORT_SCRIPTED_PROXY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::test {

class ScriptedProxy {
 public:
  struct Answer {
    std::string bytes;     // sent once the request head has come whole
    bool tunnel = false;   // then relay to the peer until either side closes
  };
  // Computes the answer from the request head exactly as received.
  using Script = std::function<Answer(const std::string& request)>;

  // Throws std::runtime_error when it cannot listen on address:port.
  // `peerPort` is where the tunnel leads: 127.0.0.1:peerPort.
  ScriptedProxy(Script script, const std::string& address = "127.0.0.1", uint16_t port = 3129,
                uint16_t peerPort = 443);
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  // The request heads received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void run();
  void serve(int client);
  void relay(int client, int peer);

  Script script_;
  uint16_t peerPort_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_SCRIPTED_PROXY_H_
