// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The largest answer the library takes, read where the library lives: on
// 32-bit Windows a process has 2 GB of addresses (4 GB when large-address-
// aware on 64-bit Windows), and sizes are 32 bits wide. An answer of exactly
// 52,428,800 bytes is read whole, one byte more is refused, and a Content-
// Length that does not fit in 32 bits is refused without an allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "net/http_response.h"
#include "tandrel.h"

namespace tandrel {
namespace {

constexpr char kHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";

// Reads an answer whose head announces `announced` body bytes and whose
// bytes, head included, number `total`, handed out in pieces as a connection
// would; the body is 'x' throughout. Never holds the answer in a second copy.
int readAnswer(HttpResponse& response, unsigned long long announced, size_t total) {
  const std::string head = kHead + std::to_string(announced) + "\r\n\r\n";
  size_t sent = 0;
  return readResponseFrom(response, [&](char* into, int capacity) {
    size_t n = std::min(static_cast<size_t>(capacity), total - sent);
    for (size_t i = 0; i < n; ++i, ++sent) {
      into[i] = sent < head.size() ? head[sent] : 'x';
    }
    return static_cast<int>(n);
  });
}

// The body length that makes the whole answer `total` bytes long.
size_t bodyFor(size_t total) {
  size_t fixed = std::strlen(kHead) + 4;  // + "\r\n\r\n"
  size_t digits = std::to_string(total - fixed).size();
  return total - fixed - digits;
}

TEST(LargeAnswer, TheLimitItselfIsReadWhole) {
  ASSERT_EQ(kMaxResponseBytes, 52428800u);
  size_t body = bodyFor(kMaxResponseBytes);
  HttpResponse response;
  ASSERT_EQ(readAnswer(response, body, kMaxResponseBytes), 0);
  EXPECT_EQ(response.status(), 200u);
  ASSERT_EQ(response.body.view().size(), body);
  EXPECT_EQ(response.body.view().find_first_not_of('x'), std::string::npos);
}

TEST(LargeAnswer, OneByteMoreIsRefused) {
  size_t body = bodyFor(kMaxResponseBytes + 1);
  HttpResponse response;
  EXPECT_EQ(readAnswer(response, body, kMaxResponseBytes + 1), ERROR_RESPONSE_TOO_LARGE);
}

// 4 GiB and 1 byte: a size_t of 32 bits would wrap it to one byte. The reader
// reserves no more than the limit and refuses the answer once the limit is
// passed.
TEST(LargeAnswer, ALengthBeyondThirtyTwoBitsIsRefused) {
  const unsigned long long announced = (1ull << 32) + 1;
  HttpResponse response;
  EXPECT_EQ(readAnswer(response, announced, kMaxResponseBytes + 1), ERROR_RESPONSE_TOO_LARGE);
}

}  // namespace
}  // namespace tandrel
