// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace labservice {
namespace {

// The iteration count is saved in each PasswordHash and verifyPassword uses the saved one, so
// changing this value affects only hashes made afterwards.
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

bool derive(const std::string& password, const std::string& salt, int iterations,
            std::string* hash) {
  // Sizes the output buffer to the 32 bytes PBKDF2 writes into it; the result is true only when
  // OpenSSL returns 1.
  hash->assign(kHashBytes, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                           reinterpret_cast<unsigned char*>(hash->data())) == 1;
}

}  // namespace

bool hashPassword(const std::string& password, PasswordHash* result) {
  result->salt.assign(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(result->salt.data()), kSaltBytes) != 1) {
    return false;
  }
  result->iterations = kIterations;
  return derive(password, result->salt, kIterations, &result->hash);
}

bool verifyPassword(const std::string& password, const PasswordHash& stored) {
  std::string hash;
  // A count of zero or less, as in a default PasswordHash, is refused before any hashing.
  if (stored.iterations <= 0 || !derive(password, stored.salt, stored.iterations, &hash)) {
    return false;
  }
  // The size check comes first because CRYPTO_memcmp compares only hash.size() bytes of both
  // buffers.
  return hash.size() == stored.hash.size() &&
         CRYPTO_memcmp(hash.data(), stored.hash.data(), hash.size()) == 0;
}

std::string newSessionId() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  // One batch can fall short of 32 characters once bytes of 252 or more are dropped, hence the
  // loop.
  while (id.size() < 32) {
    unsigned char bytes[48];
    // A generator failure returns "" even after part of the id was built.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
    for (unsigned char b : bytes) {
      // 252 = 7 * 36: dropping the bytes above keeps every character equally likely.
      if (b < 252 && id.size() < 32) id += kAlphabet[b % 36];
    }
  }
  return id;
}

}  // namespace labservice
