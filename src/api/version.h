// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The library's version and the versions of what it runs with, as one text
// for people (support staff, an "About" box). Safe from any thread.
#ifndef TANDREL_API_VERSION_H_
#define TANDREL_API_VERSION_H_

#include <string>

namespace tandrel {

// "1.1.0 (OpenSSL 3.0.11, SQLite 3.40.1, http-parser 2.9.4, Linux x86_64)"
std::string libraryVersion();

}  // namespace tandrel

#endif  // TANDREL_API_VERSION_H_
