// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A host program that unloads the library (dlclose) while a name lookup
// that ran out of time is still running on the library's own thread: the
// lookup returns later into code that must still be there.
//
// This binary does not link the library: it loads it as a plug-in host does,
// so that dlclose() really drops the last reference.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture.h"
#include "silent_name_server.h"
#include "tandrel.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Function>
Function* symbol(void* library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library, name));
}

TEST(Unload, ALookupThatOutlivesTheLibraryReturnsSafely) {
  tandrel::test::SilentNameServer nameServer;
  const int threadsBefore = tandrel::test::threadsAlive();
  void* library = dlopen(TANDREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto* setHost = symbol<decltype(setServiceHost)>(library, "setServiceHost");
  auto* setLimits = symbol<decltype(setTimeouts)>(library, "setTimeouts");
  auto* open = symbol<decltype(login)>(library, "login");
  auto* end = symbol<decltype(logout)>(library, "logout");
  ASSERT_TRUE(setHost && setLimits && open && end);

  ASSERT_EQ(setHost("silent.test"), 0);
  ASSERT_EQ(setLimits(200, 1000), 0);
  int code = -1;
  tandrel::test::Output output =
      tandrel::test::captureOutput([&] { end(open("lab01", "secret", &code)); });
  EXPECT_EQ(code, ERROR_CONNECT);
  EXPECT_EQ(output.err, "Cannot resolve host: silent.test\n.");
  // The lookup still waits for the name server.
  EXPECT_GT(tandrel::test::threadsAlive(), threadsBefore);
  EXPECT_EQ(dlclose(library), 0);

  // The resolver gives up on the silent name server after about a second;
  // the lookup's thread then runs the library's code to its end.
  auto until = Clock::now() + std::chrono::seconds(10);
  while (tandrel::test::threadsAlive() > threadsBefore && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(tandrel::test::threadsAlive(), threadsBefore);
  EXPECT_GE(nameServer.questions(), 1);
}

}  // namespace
