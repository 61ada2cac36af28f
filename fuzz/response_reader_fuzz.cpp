// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The response reader fed arbitrary bytes in reads of arbitrary sizes: it
// must end with one of its four codes, and a complete answer may hold no
// more than what arrived.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "net/http_response.h"
#include "tandrel.h"

using tandrel::HttpResponse;
using tandrel::fuzz::PieceSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PieceSource source(data, size);
  HttpResponse response;
  int code = tandrel::readResponseFrom(response, source);

  FUZZ_CHECK(code == 0 || code == ERROR_COMMUNICATION || code == ERROR_RESPONSE_TOO_LARGE ||
             code == ERROR_RESPONSE_PARSE);
  // Whatever the outcome, nothing is kept that did not arrive.
  FUZZ_CHECK(response.body.size() <= source.delivered());
  FUZZ_CHECK(source.delivered() <= source.bytes().size());
  // A body is kept only for an answer that says what it holds.
  FUZZ_CHECK(response.body.empty() || response.headers.count("Content-Type") == 1);
  // The buffer always ends with a NUL, so that it can be read in place.
  FUZZ_CHECK(response.body.data()[response.body.size()] == '\0');
  if (code == 0) {
    FUZZ_CHECK(response.complete);
    FUZZ_CHECK(response.status() <= 999);
    // Interim answers are never the answer.
    FUZZ_CHECK(response.status() / 100 != 1);
  }
  // The connection ending is the only code that leaves the answer unfinished
  // by necessity; it can never come after the parser reported the end.
  if (code == ERROR_COMMUNICATION) {
    FUZZ_CHECK(!response.complete);
    FUZZ_CHECK(source.delivered() == source.bytes().size());
  }
  return 0;
}
