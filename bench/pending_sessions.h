// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The two sides of the benchmarks that time many small requests: a session
// of the library and a floor client, each with its connection open, asking
// for the same pending work with the same bytes and checking the answer.
//
// One thread at a time per session; sessions on separate threads are
// independent.
#ifndef TANDREL_BENCH_PENDING_SESSIONS_H_
#define TANDREL_BENCH_PENDING_SESSIONS_H_

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <utility>

#include "floor_client.h"
#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel::bench {

inline const std::string kPendingTarget = "/plugins/index.php?act=pending";

// A logged-in session of the library's C interface.
class OurSession {
 public:
  // Logs in as the test account (with the order pool when `withPool`);
  // null when the login fails. Each answer must be `expectedBody`.
  static std::unique_ptr<OurSession> open(const std::string& expectedBody,
                                          bool withPool = false) {
    int code = -1;
    VexalInterface* session = (withPool ? login2 : login)(
        test::kLogin.c_str(), test::kPassword.c_str(), &code);
    if (code != 0) {
      logout(session);
      return nullptr;
    }
    return std::unique_ptr<OurSession>(new OurSession(session, expectedBody));
  }
  ~OurSession() { logout(session_); }
  OurSession(const OurSession&) = delete;
  OurSession& operator=(const OurSession&) = delete;

  // One GetPending: whether the answer came, whole and right.
  bool ask() {
    int code = -1;
    char* text = GetPending(session_, &code);
    const bool answered = code == 0 && text != nullptr && expectedBody_ == text;
    FreeString(text);
    return answered;
  }

 private:
  OurSession(VexalInterface* session, std::string expectedBody)
      : session_(session), expectedBody_(std::move(expectedBody)) {}

  VexalInterface* session_;
  const std::string expectedBody_;
};

// A floor client asking for the same with the same bytes; its buffer, of
// `bufferBytes`, is kept between answers. With `shared`, every floor session
// uses that one TLS context instead of one of its own.
class FloorSession {
 public:
  // Connects to the peer on 127.0.0.1:443; null when that fails.
  static std::unique_ptr<FloorSession> open(const std::string& expectedBody, size_t bufferBytes,
                                            SSL_CTX* shared = nullptr) {
    std::unique_ptr<FloorSession> s(new FloorSession(expectedBody, bufferBytes, shared));
    if (!s->client_.open("127.0.0.1", 443, test::kHost)) return nullptr;
    return s;
  }

  // One request: whether an answer of the expected length came.
  bool ask() { return client_.exchange(request_) == static_cast<long long>(expectedBytes_); }

 private:
  FloorSession(const std::string& expectedBody, size_t bufferBytes, SSL_CTX* shared)
      : client_(FloorClient::Buffer::kKept, bufferBytes, shared),
        expectedBytes_(expectedBody.size()) {}

  FloorClient client_;
  const size_t expectedBytes_;
  const std::string request_ = test::getRequest(kPendingTarget);
};

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_PENDING_SESSIONS_H_
