// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The trusted roots are read once per process and shared by every
// connection: what a session costs with a system bundle of 144 roots, which
// bundle a connection trusts after the bundle or its variable changed, and
// simultaneous first handshakes on freshly read roots (run under
// ThreadSanitizer in the threaded stage).
#include "net/trust.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "session_fixture.h"
#include "support/temp_files.h"
#include "tandrel.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace tandrel {
namespace {

using test::Identity;
using test::TestPeer;

constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// Points SSL_CERT_FILE at `path` for as long as it lives.
class TrustFile {
 public:
  explicit TrustFile(const std::string& path) : saved_(std::getenv("SSL_CERT_FILE")) {
    setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~TrustFile() { setenv("SSL_CERT_FILE", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Makes the next connection read the roots afresh.
void forgetCurrentTrust() {
  TrustedContext now = sharedClientContext();
  SSL_CTX_free(now.ctx);
  forgetTrust(now.generation);
}

struct Opened {
  int code = -1;
  std::string failure;
  test::Output output;
  Connection* connection = nullptr;
};

Opened open(const std::string& host = "localhost") {
  Opened opened;
  ServiceAddress address;
  EXPECT_TRUE(parseServiceAddress(host, &address));
  opened.output = test::captureOutput([&] {
    opened.code = openConnection(Endpoint{address, {}}, &opened.connection, &opened.failure);
  });
  return opened;
}

int openAndClose(const std::string& host = "localhost") {
  Opened opened = open(host);
  closeConnection(opened.connection);
  return opened.code;
}

// The bytes the process holds from the heap now.
size_t heapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) {
    return __sanitizer_get_current_allocated_bytes();
  }
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(Trust, TheRootsAreReadOnceForEveryConnectionOfTheProcess) {
  TestPeer peer;
  forgetCurrentTrust();
  uint64_t before = trustReadings();
  std::vector<Opened> open4;
  for (int i = 0; i < 4; ++i) open4.push_back(open());
  for (Opened& opened : open4) {
    EXPECT_EQ(opened.code, 0) << opened.failure;
    ASSERT_NE(opened.connection, nullptr);
    EXPECT_EQ(opened.connection->ctx, open4[0].connection->ctx);
  }
  for (Opened& opened : open4) closeConnection(opened.connection);
  EXPECT_EQ(openAndClose(), 0);
  EXPECT_EQ(trustReadings(), before + 1);
}

// With the system's 144 roots plus the test authority, as laboratories run:
// each further open connection costs its TLS session and buffers, not a
// store of its own (which took some 870 kB).
TEST(Trust, MemoryPerConnectionStaysFlatWithTheSystemRoots) {
  std::string system = test::readBytes(kSystemBundle);
  if (system.empty()) GTEST_SKIP() << "no system bundle at " << kSystemBundle;
  test::TempDir dir;
  std::string bundle = dir.path() + "/roots.pem";
  test::writeBytes(bundle, system + test::readBytes(test::pki().caFile));
  TrustFile trust(bundle);
  TestPeer peer;
  std::vector<Connection*> connections;
  auto openMore = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Opened opened = open();
      ASSERT_EQ(opened.code, 0) << opened.failure;
      connections.push_back(opened.connection);
    }
  };
  openMore(2);
  size_t base = heapInUse();
  constexpr int kMore = 12;
  openMore(kMore);
  size_t perConnection = (heapInUse() - base) / kMore;
  for (Connection* connection : connections) closeConnection(connection);
  EXPECT_LT(perConnection, 250u * 1024) << "bytes per open connection";
}

TEST(Trust, AChangedBundleIsReadAfterARefusalOrForANewVariable) {
  test::TempDir dir;
  std::string bundle = dir.path() + "/roots.pem";
  std::string other = dir.path() + "/other.pem";
  const std::string trusted = test::readBytes(test::pki().caFile);
  const std::string untrusted = test::readBytes(test::pki().untrustedCaFile);
  TestPeer peer;

  test::writeBytes(bundle, trusted);
  TrustFile trust(bundle);
  EXPECT_EQ(openAndClose(), 0);
  // Read once: a bundle changed under a process that trusts it already
  // changes nothing until a certificate is refused.
  test::writeBytes(bundle, untrusted);
  EXPECT_EQ(openAndClose(), 0);

  // A variable that names another file is another trust configuration.
  test::writeBytes(other, untrusted);
  {
    TrustFile elsewhere(other);
    Opened refused = open();
    EXPECT_EQ(refused.code, ERROR_TLS_HANDSHAKE);
    EXPECT_NE(refused.failure.find("is not accepted"), std::string::npos) << refused.failure;
    closeConnection(refused.connection);
  }
  // Back to the first variable: its bundle is read again, as it is now.
  Opened refused = open();
  EXPECT_EQ(refused.code, ERROR_TLS_HANDSHAKE) << refused.failure;
  closeConnection(refused.connection);
  // The administrator adds the root; the refusal made the next connection
  // read the bundle again, without a restart.
  test::writeBytes(bundle, untrusted + trusted);
  EXPECT_EQ(openAndClose(), 0);
}

// Rounds of connections that all make their first handshake at once on
// roots read just before, each checking its chain against the same root.
TEST(Trust, SimultaneousFirstHandshakesOnFreshRoots) {
  TestPeer peer;
  constexpr int kThreads = 6;
  constexpr int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    forgetCurrentTrust();
    std::atomic<int> waiting{kThreads};
    std::vector<int> codes(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ServiceAddress address;
        parseServiceAddress("localhost", &address);
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        Connection* connection = nullptr;
        std::string failure;
        codes[t] = openConnection(Endpoint{address, {}}, &connection, &failure);
        closeConnection(connection);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(codes, std::vector<int>(kThreads, 0)) << "round " << round;
  }
}

}  // namespace
}  // namespace tandrel
