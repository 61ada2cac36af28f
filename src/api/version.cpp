// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "api/version.h"

#include <http_parser.h>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include "platform/platform.h"

namespace tandrel {

std::string libraryVersion() {
  // OpenSSL and SQLite as they are loaded (a system's shared copies may be
  // newer than the headers seen at build time); http-parser is compiled in.
  return std::string(TANDREL_VERSION) + " (OpenSSL " + OpenSSL_version(OPENSSL_VERSION_STRING) +
         ", SQLite " + sqlite3_libversion() + ", http-parser " +
         std::to_string(HTTP_PARSER_VERSION_MAJOR) + "." +
         std::to_string(HTTP_PARSER_VERSION_MINOR) + "." +
         std::to_string(HTTP_PARSER_VERSION_PATCH) + ", " + platformName() + ")";
}

}  // namespace tandrel
