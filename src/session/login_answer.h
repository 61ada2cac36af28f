// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What the service's answer to the login form means: whether it let the
// user in, and the session cookie it handed out. Kept apart from the session
// so that every kind of answer can be checked without a connection.
//
// Pure function; safe from any thread.
#ifndef TANDREL_SESSION_LOGIN_ANSWER_H_
#define TANDREL_SESSION_LOGIN_ANSWER_H_

#include <string>

#include "net/exchange.h"

namespace tandrel {

// The length of the session cookie's value.
constexpr size_t kSessionCookieLength = 32;

// Whether `status` (5xx) says that the server answering could not do its
// work, rather than that the service judged the request.
bool isServerFailure(unsigned status);

// Maps the outcome of the login exchange to its result. A successful login
// is a redirection (302) whose first "Set-Cookie" header begins with
// "PHPSESSID" and is long enough to hold the name, one separator and the 32
// characters of the value; then those 32 characters go to *cookie and the
// result is 0. Otherwise *cookie is left as it was and the result is the
// reader's code, ERROR_COMMUNICATION (nothing answered, or a 5xx: the
// service or a server in front of it failed, and the login was not judged)
// or ERROR_LOGIN (the service's own refusal: any other answer).
int sessionCookieFrom(const Outcome& outcome, std::string* cookie);

}  // namespace tandrel

#endif  // TANDREL_SESSION_LOGIN_ANSWER_H_
