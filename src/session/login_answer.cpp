// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "session/login_answer.h"

#include "tandrel.h"

namespace tandrel {
namespace {

constexpr char kCookieName[] = "PHPSESSID";
constexpr size_t kCookieNameLength = sizeof kCookieName - 1;
// The value starts after the name and its separator; the separator itself is
// not examined, as the service always sends "=".
constexpr size_t kCookieStart = kCookieNameLength + 1;

}  // namespace

bool isServerFailure(unsigned status) { return status >= 500 && status <= 599; }

int sessionCookieFrom(const Outcome& outcome, std::string* cookie) {
  if (outcome.stage == Outcome::kReadFailed) return outcome.readerCode;
  if (outcome.stage == Outcome::kAborted) return ERROR_ABORTED;
  if (outcome.stage != Outcome::kAnswered) return ERROR_COMMUNICATION;
  // A 5xx comes from a server that could not do its work: most often a
  // front server whose service behind it is down. The service has not
  // judged the login at all, and a program that shows "wrong password" for
  // ERROR_LOGIN would mislead its users through every outage.
  if (isServerFailure(outcome.status)) return ERROR_COMMUNICATION;
  if (outcome.status != 302) return ERROR_LOGIN;
  auto header = outcome.headers.find("Set-Cookie");
  if (header == outcome.headers.end()) return ERROR_LOGIN;
  const std::string& value = header->second;
  if (value.compare(0, kCookieNameLength, kCookieName) != 0 ||
      value.size() < kCookieStart + kSessionCookieLength) {
    return ERROR_LOGIN;
  }
  cookie->assign(value, kCookieStart, kSessionCookieLength);
  return 0;
}

}  // namespace tandrel
