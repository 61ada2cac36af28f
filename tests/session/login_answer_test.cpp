// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The login answer on its own: which outcomes let the user in, which bytes
// become the session cookie, and that a refused login keeps the old cookie.
#include "session/login_answer.h"

#include <gtest/gtest.h>

#include "tandrel.h"

namespace tandrel {
namespace {

const std::string kId = "0123456789abcdefghijklmnopqrstuv";  // 32 characters
const std::string kEarlier = "cookie of an earlier login";

Outcome answered(unsigned status, HeaderMap headers) {
  Outcome outcome;
  outcome.stage = Outcome::kAnswered;
  outcome.status = status;
  outcome.headers = std::move(headers);
  return outcome;
}

Outcome readFailed(int code) {
  Outcome outcome;
  outcome.stage = Outcome::kReadFailed;
  outcome.readerCode = code;
  return outcome;
}

struct AnswerCase {
  const char* name;
  Outcome outcome;
  int code;
  std::string cookieAfter;
};

TEST(LoginAnswer, Outcomes) {
  Outcome writeFailed;
  writeFailed.stage = Outcome::kWriteFailed;
  AnswerCase cases[] = {
      {"302 with the value exactly 42 characters long",
       answered(302, {{"Set-Cookie", "PHPSESSID=" + kId}}), 0, kId},
      {"302 with attributes after the value",
       answered(302, {{"Set-Cookie", "PHPSESSID=" + kId + "; path=/; HttpOnly"}}), 0, kId},
      {"any separator after the name", answered(302, {{"Set-Cookie", "PHPSESSID:" + kId}}), 0, kId},
      {"41 characters", answered(302, {{"Set-Cookie", "PHPSESSID=" + kId.substr(1)}}), ERROR_LOGIN,
       kEarlier},
      {"another cookie name", answered(302, {{"Set-Cookie", "PHPSESSIX=" + kId}}), ERROR_LOGIN,
       kEarlier},
      {"a value shorter than the name", answered(302, {{"Set-Cookie", "PHP"}}), ERROR_LOGIN,
       kEarlier},
      {"an empty value", answered(302, {{"Set-Cookie", ""}}), ERROR_LOGIN, kEarlier},
      // Header names match in any case: proxies rewrite them.
      {"name in lower case", answered(302, {{"set-cookie", "PHPSESSID=" + kId}}), 0, kId},
      {"name in upper case", answered(302, {{"SET-COOKIE", "PHPSESSID=" + kId}}), 0, kId},
      {"status 200 with a good cookie", answered(200, {{"Set-Cookie", "PHPSESSID=" + kId}}),
       ERROR_LOGIN, kEarlier},
      {"status 301 with a good cookie", answered(301, {{"Set-Cookie", "PHPSESSID=" + kId}}),
       ERROR_LOGIN, kEarlier},
      {"302 without a cookie", answered(302, {{"Location", "/"}}), ERROR_LOGIN, kEarlier},
      // The service's own refusals, and a server that could not do its work
      // (a front server whose service is down): not a refusal at all.
      {"401", answered(401, {}), ERROR_LOGIN, kEarlier},
      {"403", answered(403, {}), ERROR_LOGIN, kEarlier},
      {"499", answered(499, {}), ERROR_LOGIN, kEarlier},
      {"500", answered(500, {{"Set-Cookie", "PHPSESSID=" + kId}}), ERROR_COMMUNICATION, kEarlier},
      {"502", answered(502, {}), ERROR_COMMUNICATION, kEarlier},
      {"503", answered(503, {}), ERROR_COMMUNICATION, kEarlier},
      {"504", answered(504, {}), ERROR_COMMUNICATION, kEarlier},
      {"599", answered(599, {}), ERROR_COMMUNICATION, kEarlier},
      {"malformed answer", readFailed(ERROR_RESPONSE_PARSE), ERROR_RESPONSE_PARSE, kEarlier},
      {"answer too large", readFailed(ERROR_RESPONSE_TOO_LARGE), ERROR_RESPONSE_TOO_LARGE,
       kEarlier},
      {"connection closed", readFailed(ERROR_COMMUNICATION), ERROR_COMMUNICATION, kEarlier},
      {"request not written", std::move(writeFailed), ERROR_COMMUNICATION, kEarlier},
      {"no connection", Outcome(), ERROR_COMMUNICATION, kEarlier},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cookie = kEarlier;
    EXPECT_EQ(sessionCookieFrom(c.outcome, &cookie), c.code);
    EXPECT_EQ(cookie, c.cookieAfter);
  }
}

}  // namespace
}  // namespace tandrel
