// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Password hashes and session ids. A password is kept only as a salted
// PBKDF2-HMAC-SHA256 hash; session ids come from OpenSSL's random generator.
// Safe from any thread.
#ifndef TANDREL_SERVICE_SECRETS_H_
#define TANDREL_SERVICE_SECRETS_H_

#include <string>

namespace labservice {

struct PasswordHash {
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes
  int iterations = 0;
};

// A fresh random salt and the hash of `password` with it.
// Returns false when the random generator or the hash fails.
bool hashPassword(const std::string& password, PasswordHash* result);

// Recomputes the hash with the stored salt and iteration count and compares
// in constant time.
bool verifyPassword(const std::string& password, const PasswordHash& stored);

// 32 characters from [a-z0-9], the form PHP gives its session ids.
// Returns "" when the random generator fails.
std::string newSessionId();

}  // namespace labservice

#endif  // TANDREL_SERVICE_SECRETS_H_
