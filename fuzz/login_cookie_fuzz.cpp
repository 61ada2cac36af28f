// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The answer to the login form, from arbitrary response bytes read in
// arbitrary pieces: a login succeeds only with a 302 whose first Set-Cookie
// is a PHPSESSID cookie, and then exactly its 32 characters become the
// session cookie; any other answer leaves the previous cookie alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "net/exchange.h"
#include "net/http_response.h"
#include "session/login_answer.h"
#include "tandrel.h"

using tandrel::HttpResponse;
using tandrel::Outcome;
using tandrel::fuzz::PieceSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PieceSource source(data, size);
  // The outcome as the exchange builds it from the reader.
  Outcome outcome;
  {
    HttpResponse response;
    outcome.readerCode = tandrel::readResponseFrom(response, source);
    if (outcome.readerCode != 0) {
      outcome.stage = Outcome::kReadFailed;
    } else {
      outcome.stage = Outcome::kAnswered;
      outcome.status = response.status();
      outcome.headers = std::move(response.headers);
      outcome.body = std::move(response.body);
    }
  }

  const std::string previous = "an earlier login's cookie, kept";
  std::string cookie = previous;
  int code = tandrel::sessionCookieFrom(outcome, &cookie);

  if (outcome.stage == Outcome::kReadFailed) {
    FUZZ_CHECK(code == outcome.readerCode);
  } else if (outcome.status >= 500 && outcome.status <= 599) {
    // A server's failure (a front server's outage) is no judgement of the login.
    FUZZ_CHECK(code == ERROR_COMMUNICATION);
  } else {
    FUZZ_CHECK(code == 0 || code == ERROR_LOGIN);
  }
  if (code == 0) {
    FUZZ_CHECK(outcome.status == 302);
    FUZZ_CHECK(cookie.size() == tandrel::kSessionCookieLength);
    auto header = outcome.headers.find("Set-Cookie");
    FUZZ_CHECK(header != outcome.headers.end());
    FUZZ_CHECK(header->second.compare(0, 9, "PHPSESSID") == 0);
    FUZZ_CHECK(header->second.substr(10, 32) == cookie);
  } else {
    FUZZ_CHECK(cookie == previous);
  }
  return 0;
}
