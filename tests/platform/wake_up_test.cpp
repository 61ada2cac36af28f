// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The wake-up that ends socket waits early, on POSIX and Windows alike (this
// file runs in the Linux suite and under Wine): raised before or during a
// wait it ends the wait at once, it stays raised until lowered, and a wait
// that watches it still sees its socket become ready.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/socket_headers.h"

namespace tandrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two connected TCP sockets on 127.0.0.1, made with the platform layer.
class SocketPair {
 public:
  SocketPair() {
    EXPECT_EQ(socketLayerStartup(), 0);
    int listener = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client = openStreamSocket(AF_INET);
    EXPECT_EQ(startConnect(client, &address, sizeof address), 0);
    server = static_cast<int>(::accept(listener, nullptr, nullptr));
    EXPECT_EQ(waitForSocket(client, true, 5000), SocketWait::kReady);
    closeSocket(listener);
  }
  ~SocketPair() {
    closeSocket(client);
    closeSocket(server);
    socketLayerCleanup();
  }
  int client = -1;  // non-blocking, as the library's own
  int server = -1;
};

class WakeUpTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(openWakeUp(&wake)); }
  void TearDown() override { closeWakeUp(&wake); }
  WakeUp wake;
  SocketPair pair;
};

TEST_F(WakeUpTest, RaisedBeforeTheWaitEndsItAtOnceAndStaysRaised) {
  raiseWakeUp(wake);
  raiseWakeUp(wake);  // twice is once
  EXPECT_EQ(waitForSocket(pair.client, false, 5000, &wake), SocketWait::kWoken);
  EXPECT_EQ(waitForSocket(pair.client, false, 5000, &wake), SocketWait::kWoken);
  lowerWakeUp(wake);
  auto started = Clock::now();
  EXPECT_EQ(waitForSocket(pair.client, false, 200, &wake), SocketWait::kTimedOut);
  EXPECT_GE(Clock::now() - started, milliseconds(150));
}

TEST_F(WakeUpTest, RaisedByAnotherThreadEndsAWaitWithoutLimit) {
  Clock::time_point raised;
  std::thread raiser([&] {
    std::this_thread::sleep_for(milliseconds(200));
    raised = Clock::now();
    raiseWakeUp(wake);
  });
  EXPECT_EQ(waitForSocket(pair.client, false, -1, &wake), SocketWait::kWoken);
  auto woken = Clock::now();
  raiser.join();
  // Generous: the wake-up is immediate; a missed one would wait forever.
  EXPECT_LT(woken - raised, milliseconds(2000));
}

TEST_F(WakeUpTest, ASocketThatBecomesReadyIsStillSeen) {
  EXPECT_EQ(waitForSocket(pair.client, true, 5000, &wake), SocketWait::kReady);
  std::thread sender([&] {
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(sendNoSignal(pair.server, "x", 1), 1);
  });
  EXPECT_EQ(waitForSocket(pair.client, false, 5000, &wake), SocketWait::kReady);
  sender.join();
  char byte = 0;
  EXPECT_EQ(receiveSome(pair.client, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

}  // namespace
}  // namespace tandrel
