// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "capture.h"

namespace tandrel::test {
namespace {

TEST(CaptureOutput, CatchesEveryWayOfWriting) {
  // One mebibyte, many 8192-byte reads in contents, must come back whole and in order.
  const std::string bulk(1 << 20, 'q');
  const Output got = captureOutput([&] {
    std::printf("printf %d\n", 1);
    std::cout << "cout " << 2 << "\n";
    // Without this flush the printf and cout text could still be buffered, and the raw write below
    // would reach the file first.
    std::fflush(stdout);
    ASSERT_EQ(write(STDOUT_FILENO, "write 3\n", 8), 8);
    std::cout << bulk;
    std::fputs("fputs\n", stderr);
    std::cerr << "cerr\n";
    ASSERT_EQ(write(STDERR_FILENO, "write\n", 6), 6);
    // Left buffered on purpose: the flush when f returns must move it into the file before fd 1 is
    // restored.
    std::printf("unflushed");
  });
  EXPECT_EQ(got.out, "printf 1\ncout 2\nwrite 3\n" + bulk + "unflushed");
  EXPECT_EQ(got.err, "fputs\ncerr\nwrite\n");
}

TEST(CaptureOutput, RestoresTheStreamsEvenWhenTheCodeThrows) {
  bool threw = false;
  Output inner;
  const Output outer = captureOutput([&] {
    std::printf("before ");  // still buffered when the inner capture starts
    try {
      captureOutput([] {
        // This lands in the inner file, which is dropped as the exception passes, so neither
        // capture sees it.
        std::printf("lost with the exception");
        throw std::runtime_error("boom");
      });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    inner = captureOutput([] { std::fputs("inner", stderr); });
    std::printf("after");
    std::fputs("err", stderr);
  });
  EXPECT_TRUE(threw);
  EXPECT_EQ(inner.out, "");
  EXPECT_EQ(inner.err, "inner");
  EXPECT_EQ(outer.out, "before after");
  EXPECT_EQ(outer.err, "err");
}

}  // namespace
}  // namespace tandrel::test
