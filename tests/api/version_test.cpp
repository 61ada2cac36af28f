// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// GetLibraryVersion(): the library's version and what it runs with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "session_fixture.h"
#include "tandrel.h"

namespace {

TEST(LibraryVersion, NamesTheVersionAndWhatItWasBuiltWith) {
  tandrel::test::Text version(GetLibraryVersion());
  ASSERT_FALSE(version.null());
  const std::string openssl = OpenSSL_version(OPENSSL_VERSION_STRING);
  EXPECT_THAT(version.str(),
              testing::ContainsRegex("^1\\.1\\.0 \\(OpenSSL " + openssl +
                                     ", SQLite 3\\.[0-9]+\\.[0-9]+, http-parser 2\\.[0-9]+\\.[0-9]+, "
                                     "Linux x86_64\\)$"));
  // Each call gives a text of its own.
  tandrel::test::Text again(GetLibraryVersion());
  EXPECT_NE(again.p, version.p);
  EXPECT_EQ(again.str(), version.str());
}

}  // namespace
