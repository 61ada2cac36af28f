// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Memory running out never throws out of the library, never kills the
// calling program from the refill thread, and leaves the session in a state
// the caller can work with. The limit is AddressSanitizer's: this test runs
// with allocations above 16 MB failing (see tests/CMakeLists.txt), so an
// answer of 24 MB cannot be taken in while everything else works.
#include <gtest/gtest.h>

#include <string>

#include "pool/pool_fixture.h"
#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel::test {
namespace {

constexpr size_t kMiB = 1 << 20;

// An answer of `megabytes` MB sent as 1 MB records, so that no buffer of the
// peer's own comes near the allocation limit. `declared` overrides the
// Content-Length.
Reply largeAnswer(size_t megabytes, size_t declared = 0) {
  Reply reply;
  const size_t length = megabytes * kMiB;
  reply.records.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                          std::to_string(declared != 0 ? declared : length) + "\r\n\r\n");
  for (size_t i = 0; i < megabytes; ++i) reply.records.push_back(std::string(kMiB, 'x'));
  return reply;
}

bool limitInForce() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// `text` without the warnings the sanitizer itself writes ("==pid==...").
std::string withoutSanitizerLines(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

std::string lastFailure(VexalInterface* session) {
  Text text(GetLastFailure(session));
  return text.str();
}

TEST(OutOfMemory, ADeclaredLengthIsNotTakenOnTrust) {
  if (!limitInForce()) GTEST_SKIP() << "needs AddressSanitizer's allocation limit";
  TestPeer peer;
  // 50 MB declared, 1 MB sent, then the connection ends: nothing was
  // reserved for the 50 MB, so this is an answer cut short, not a lack of memory.
  Reply cut = largeAnswer(1, 50 * kMiB);
  cut.closeAfter = static_cast<long>(cut.records[0].size() + kMiB);
  peer.script({loginOk(), cut});
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);
  int rc = -1;
  Text text(GetPending(session, &rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(lastFailure(session),
            "the answer of localhost:443 could not be read: the service closed the connection "
            "while sending its answer");
  logout(session);
}

TEST(OutOfMemory, AnAnswerTooLargeForMemoryGives109AndReconnectRecovers) {
  if (!limitInForce()) GTEST_SKIP() << "needs AddressSanitizer's allocation limit";
  TestPeer peer;
  peer.script({loginOk(), largeAnswer(24), loginOk(), http(200, "<p/>"), logoutOk()});
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);
  int rc = -1;
  Text text(GetPending(session, &rc));
  EXPECT_EQ(rc, ERROR_OUT_OF_MEMORY);
  EXPECT_TRUE(text.null());
  EXPECT_EQ(lastFailure(session), "out of memory");
  // The answer was left half read: the connection is gone, nothing is sent.
  Text none(GetPending(session, &rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(reconnect(session, &rc), 0);
  Text pending(GetPending(session, &rc));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(pending.str(), "<p/>");
  logout(session);
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests().back(), kLogoutRequest);
}

class RefillOutOfMemory : public PoolTest {};

// The refill thread meets the same answer, lives on, and fills the pool at
// its next cycle.
TEST_F(RefillOutOfMemory, TheThreadSurvivesAndTriesAgain) {
  if (!limitInForce()) GTEST_SKIP() << "needs AddressSanitizer's allocation limit";
  TestPeer peer;
  std::atomic<int> refills{0};
  peer.handle([&](const Received& r) {
    if (isLogin(r)) return loginOk();
    if (asksFor(r, 500)) {
      return refills++ == 0 ? largeAnswer(24) : http(200, freeOrdersAnswer(numbersFrom(2612160000, 3)));
    }
    return logoutOk();
  });
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(waitForCycles(session, 2));
  });
  EXPECT_EQ(refills.load(), 2);
  EXPECT_EQ(stored(), numbersFrom(2612160000, 3));
  // No line beyond the designed ones.
  EXPECT_EQ(output.out, "Try to get 500 foldernos\nTry to get 500 foldernos\n");
  EXPECT_EQ(withoutSanitizerLines(output.err),
            "Create thread!\nNumber of folders 0\nNumber of folders 0\nStart waiting...\n"
            "End waiting...\nThread terminated!\n");
}

}  // namespace
}  // namespace tandrel::test
