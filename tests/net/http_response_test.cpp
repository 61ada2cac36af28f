// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The response reader against real TLS records: how it frames, what it keeps
// and which code each kind of broken answer gives.
#include "net/http_response.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "net/connection.h"
#include "net/exchange.h"
#include "session_fixture.h"
#include "tandrel.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TANDREL_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TANDREL_TEST_SANITIZED_HEAP 1
#endif
#endif
#ifdef TANDREL_TEST_SANITIZED_HEAP
// From the sanitizer's runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tandrel {
namespace {

// The bytes allocated on the C heap right now, as the allocator in use counts
// them (a sanitizer brings its own).
size_t heapInUse() {
#ifdef TANDREL_TEST_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

using test::Reply;
using test::TestPeer;

// Opens a connection to the peer, sends one request and reads one answer.
struct Client {
  Connection* connection = nullptr;
  Client() {
    std::string failure;
    EXPECT_EQ(openConnection(Endpoint{{"localhost"}, {}}, &connection, &failure), 0) << failure;
  }
  ~Client() { closeConnection(connection); }
  Outcome ask(const std::string& text = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n") {
    return exchange(connection, text);
  }
};

struct ReaderCase {
  const char* name;
  Reply reply;
  Outcome::Stage stage;
  int readerCode;
  unsigned status;
  std::string body;
  std::optional<HeaderMap> headers = std::nullopt;  // checked when given
  std::string failure = "";                         // checked when the read fails
  bool keepsConnection = true;                      // checked when answered
};

std::string response(const std::string& head, const std::string& body) {
  return head + "\r\n\r\n" + body;
}

std::vector<size_t> everyByte(const std::string& bytes) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < bytes.size(); ++i) cuts.push_back(i);
  return cuts;
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5";

std::vector<ReaderCase> readerCases() {
  std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\n<a>b\r\n3\r\n</a\r\n1\r\n>\r\n0\r\n\r\n";
  return {
      {"whole", test::raw(response(kOk, "hello")), Outcome::kAnswered, 0, 200, "hello"},
      {"one byte per record", test::split(response(kOk, "hello"), everyByte(response(kOk, "hello"))),
       Outcome::kAnswered, 0, 200, "hello"},
      {"chunked body split across records", test::split(chunked, {70, 80, 90}),
       Outcome::kAnswered, 0, 200, "<a>b</a>"},
      {"no Content-Type: body read but not kept",
       test::raw(response("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello")), Outcome::kAnswered,
       0, 200, ""},
      {"no Content-Type and no framing: ends with the headers",
       test::raw("HTTP/1.1 200 OK\r\nX-A: b\r\n\r\n"), Outcome::kAnswered, 0, 200, ""},
      // Names match in any case and keep the case they came in.
      {"content-type in lower case counts",
       test::raw(response("HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\nContent-Length: 5",
                          "hello")),
       Outcome::kAnswered, 0, 200, "hello",
       HeaderMap{{"content-type", "text/xml"}, {"Content-Length", "5"}}},
      {"CONTENT-TYPE in upper case counts",
       test::raw(response("HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\ncontent-length: 5",
                          "hello")),
       Outcome::kAnswered, 0, 200, "hello",
       HeaderMap{{"CONTENT-TYPE", "text/xml"}, {"content-length", "5"}}},
      {"a name repeated in other cases keeps its first value",
       test::raw(response("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nCONTENT-TYPE: a/b\r\n"
                          "content-type: c/d\r\nContent-Length: 5",
                          "hello")),
       Outcome::kAnswered, 0, 200, "hello",
       HeaderMap{{"Content-Type", "text/xml"}, {"Content-Length", "5"}}},
      {"status other than 200 is still an answer",
       test::raw(response("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 2",
                          "no")),
       Outcome::kAnswered, 0, 404, "no"},
      {"body ended only by close", [] {
         Reply r = test::raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\npartial");
         r.closeAfterReply = true;
         return r;
       }(),
       Outcome::kReadFailed, ERROR_COMMUNICATION, 0, ""},
      {"malformed status line", test::raw("HTTP/1.1 2x0 OK\r\n\r\n"), Outcome::kReadFailed,
       ERROR_RESPONSE_PARSE, 0, ""},
      {"not HTTP at all", test::raw("<html>hello</html>\r\n"), Outcome::kReadFailed,
       ERROR_RESPONSE_PARSE, 0, ""},
      {"garbage after the message in the same read",
       test::raw(response(kOk, "hello") + "garbage"), Outcome::kReadFailed, ERROR_RESPONSE_PARSE,
       0, ""},
      {"closed before any byte", [] {
         Reply r;
         r.noReply = true;
         return r;
       }(),
       Outcome::kReadFailed, ERROR_COMMUNICATION, 0, ""},
      // Interim answers are read and dropped with their headers; the final
      // answer is the one kept, in the same record or a later one.
      {"103 Early Hints, then the answer, in one record",
       test::raw("HTTP/1.1 103 Early Hints\r\nLink: </r.css>; rel=preload\r\n\r\n" +
                 response(kOk, "hello")),
       Outcome::kAnswered, 0, 200, "hello",
       HeaderMap{{"Content-Type", "text/xml"}, {"Content-Length", "5"}}},
      {"100 Continue and 102 Processing, each in records of their own",
       test::split("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-A: b\r\n\r\n" +
                       response(kOk, "hello"),
                   {10, 25, 40, 62, 80}),
       Outcome::kAnswered, 0, 200, "hello",
       HeaderMap{{"Content-Type", "text/xml"}, {"Content-Length", "5"}}},
      {"an interim answer's claimed body is not read",
       test::raw("HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\n" + response(kOk, "hello")),
       Outcome::kAnswered, 0, 200, "hello"},
      {"101 Switching Protocols is refused",
       test::raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                 "Upgrade\r\n\r\n"),
       Outcome::kReadFailed, ERROR_RESPONSE_PARSE, 0, "", std::nullopt,
       "the service answered 101 Switching Protocols, which this client never asks for"},
      {"two answers in one read are never merged",
       test::raw(response(kOk, "hello") +
                 response("HTTP/1.1 404 Not Found\r\nContent-Type: text/xml\r\nContent-Length: 3",
                          "no!")),
       Outcome::kReadFailed, ERROR_RESPONSE_PARSE, 0, "", std::nullopt,
       "more bytes followed the end of the answer"},
      {"a byte after an answer without a body",
       test::raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n\n"), Outcome::kReadFailed,
       ERROR_RESPONSE_PARSE, 0, "", std::nullopt, "more bytes followed the end of the answer"},
      {"a byte after a chunked answer",
       test::raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "2\r\nab\r\n0\r\n\r\nX"),
       Outcome::kReadFailed, ERROR_RESPONSE_PARSE, 0, "", std::nullopt,
       "more bytes followed the end of the answer"},
      {"Connection: close ends the connection after the answer",
       test::raw(response(kOk + "\r\nConnection: close", "hello")), Outcome::kAnswered, 0, 200,
       "hello", std::nullopt, "", false},
      {"an HTTP/1.0 answer ends the connection",
       test::raw(response("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5", "hello")),
       Outcome::kAnswered, 0, 200, "hello", std::nullopt, "", false},
      {"an HTTP/1.0 answer with keep-alive keeps it",
       test::raw(response("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Type: "
                          "text/xml\r\nContent-Length: 5",
                          "hello")),
       Outcome::kAnswered, 0, 200, "hello", std::nullopt, "", true},
  };
}

TEST(ReadResponse, Cases) {
  for (const ReaderCase& c : readerCases()) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({c.reply});
    Client client;
    Outcome outcome = client.ask();
    EXPECT_EQ(outcome.stage, c.stage);
    EXPECT_EQ(outcome.readerCode, c.readerCode);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body.view(), c.body);
    if (c.headers) {
      EXPECT_EQ(outcome.headers, *c.headers);
    }
    if (!c.failure.empty()) {
      EXPECT_EQ(outcome.failure, c.failure);
    }
    if (c.stage == Outcome::kAnswered) {
      EXPECT_EQ(outcome.keepsConnection, c.keepsConnection);
    }
  }
}

// The total of 50 MB counts interim answers too: a server that sends nothing
// but 100 Continue is read no further than the limit.
TEST(ReadResponseFrom, InterimAnswersCountTowardsTheLimit) {
  const std::string interim = "HTTP/1.1 100 Continue\r\nX-Wait: a little longer\r\n\r\n";
  size_t offset = 0;
  size_t delivered = 0;
  HttpResponse response;
  int code = readResponseFrom(response, [&](char* buffer, int capacity) {
    for (int i = 0; i < capacity; ++i) buffer[i] = interim[offset++ % interim.size()];
    delivered += static_cast<size_t>(capacity);
    return capacity;
  });
  EXPECT_EQ(code, ERROR_RESPONSE_TOO_LARGE);
  EXPECT_GT(delivered, kMaxResponseBytes);
  EXPECT_LE(delivered, kMaxResponseBytes + 511);
  EXPECT_FALSE(response.complete);
  // Each interim answer's headers were dropped with it.
  EXPECT_LE(response.headers.size(), 1u);
}

// An interim answer then the final one, cut into two pieces at every byte:
// the final answer comes out the same each time.
TEST(ReadResponseFrom, AnInterimAnswerSplitAnywhereIsDropped) {
  const std::string bytes = "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                            "HTTP/1.1 201 Created\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n"
                            "\r\n<a/>";
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    HttpResponse response;
    size_t offset = 0;
    bool first = true;
    int code = readResponseFrom(response, [&](char* buffer, int capacity) {
      size_t end = std::exchange(first, false) ? cut : bytes.size();
      size_t got = std::min(end - offset, static_cast<size_t>(capacity));
      memcpy(buffer, bytes.data() + offset, got);
      offset += got;
      return static_cast<int>(got);
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(response.status(), 201u);
    EXPECT_EQ(response.reason, "Created");
    EXPECT_EQ(response.headers,
              (HeaderMap{{"Content-Type", "text/xml"}, {"Content-Length", "4"}}));
    EXPECT_EQ(response.body.view(), "<a/>");
  }
}

TEST(ReadResponse, ClosedAtEveryByteOfASmallAnswerIsACommunicationFailure) {
  const std::string answer = response(kOk, "hello");
  for (size_t cut = 0; cut < answer.size(); ++cut) {
    SCOPED_TRACE("closed after " + std::to_string(cut) + " bytes");
    TestPeer peer;
    Reply r = test::raw(answer);
    r.closeAfter = static_cast<long>(cut);
    peer.script({r});
    Client client;
    Outcome outcome = client.ask();
    EXPECT_EQ(outcome.stage, Outcome::kReadFailed);
    EXPECT_EQ(outcome.readerCode, ERROR_COMMUNICATION);
  }
}

TEST(ReadResponse, HeadersKeepCaseAndFirstValueEvenWhenSplitAcrossReads) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nX-Long-Name: first-value\r\nx-long-name: other\r\n"
      "X-Long-Name: second-value-dropped\r\nContent-Type: text/plain\r\nContent-Length: 0";
  const std::string bytes = head + "\r\n\r\n";
  // Cut inside the first name, inside its value, inside the name repeated in
  // lower case and inside the repeated value.
  size_t inName = bytes.find("Long-Name") + 3;
  size_t inValue = bytes.find("first-value") + 5;
  size_t inLowerName = bytes.find("x-long-name") + 4;
  size_t inRepeat = bytes.find("second-value") + 4;
  TestPeer peer;
  peer.script({test::split(bytes, {inName, inValue, inLowerName, inRepeat})});
  Client client;
  Outcome outcome = client.ask();
  ASSERT_EQ(outcome.stage, Outcome::kAnswered);
  // Compared as pairs of strings: the names' case counts here.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs expected = {
      {"Content-Length", "0"}, {"Content-Type", "text/plain"}, {"X-Long-Name", "first-value"}};
  EXPECT_EQ(Pairs(outcome.headers.begin(), outcome.headers.end()), expected);
}

TEST(ReadResponse, AnswerWithoutContentTypeLeavesTheConnectionInStep) {
  TestPeer peer;
  peer.script({test::split(response("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"), {38}),
               test::raw(response(kOk, "world"))});
  Client client;
  EXPECT_EQ(client.ask().body.view(), "");
  Outcome second = client.ask();
  EXPECT_EQ(second.stage, Outcome::kAnswered);
  EXPECT_EQ(second.body.view(), "world");
}

// Total bytes read, status line and headers included, against the limit.
Outcome answerOfTotalSize(size_t total) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  std::string lengthLine = "Content-Length: ";
  size_t fixed = head.size() + lengthLine.size() + 4;  // + "\r\n\r\n"
  // The body length's digits count too.
  size_t body = total - fixed - 8;
  std::string bytes = head + lengthLine + std::to_string(body) + "\r\n\r\n";
  EXPECT_EQ(bytes.size() + body, total);
  bytes.append(body, 'x');
  TestPeer peer;
  peer.script({test::raw(std::move(bytes))});
  Client client;
  return client.ask();
}

TEST(ReadResponse, LimitIsExactlyFiftyMebibytesInTotal) {
  Outcome atLimit = answerOfTotalSize(kMaxResponseBytes);
  EXPECT_EQ(atLimit.stage, Outcome::kAnswered);
  EXPECT_GT(atLimit.body.size(), kMaxResponseBytes - 100);
  EXPECT_EQ(atLimit.body.view().find_first_not_of('x'), std::string::npos);

  Outcome overLimit = answerOfTotalSize(kMaxResponseBytes + 1);
  EXPECT_EQ(overLimit.stage, Outcome::kReadFailed);
  EXPECT_EQ(overLimit.readerCode, ERROR_RESPONSE_TOO_LARGE);
}

// The reader driven from memory, as the fuzz targets drive it: it asks for
// 511 bytes each time and takes whatever smaller pieces it is given.
TEST(ReadResponseFrom, AsksFor511BytesAndTakesAnySmallerPiece) {
  const std::string body(1500, 'b');
  const std::string bytes =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1500\r\n\r\n" + body;
  for (size_t piece : {size_t{1}, size_t{7}, size_t{511}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    size_t offset = 0;
    std::vector<int> asked;
    HttpResponse response;
    int code = readResponseFrom(response, [&](char* buffer, int capacity) {
      asked.push_back(capacity);
      size_t got = std::min({piece, static_cast<size_t>(capacity), bytes.size() - offset});
      memcpy(buffer, bytes.data() + offset, got);
      offset += got;
      return static_cast<int>(got);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(asked.size(), (bytes.size() + piece - 1) / piece);
    EXPECT_EQ(asked, std::vector<int>(asked.size(), 511));
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.body.view(), body);
  }
}

// The reader driven from memory, handing over the bytes in pieces that end
// at the given offsets (and at the end).
int readInPieces(HttpResponse& response, const std::string& bytes, std::vector<size_t> cuts) {
  cuts.push_back(bytes.size());
  size_t offset = 0;
  size_t next = 0;
  return readResponseFrom(response, [&](char* buffer, int capacity) {
    size_t end = std::min(cuts[next], offset + static_cast<size_t>(capacity));
    if (end == cuts[next] && next + 1 < cuts.size()) ++next;
    size_t got = end - offset;
    memcpy(buffer, bytes.data() + offset, got);
    offset = end;
    return static_cast<int>(got);
  });
}

TEST(ReadResponseFrom, KeepsTheReasonPhraseUpTo100Bytes) {
  const std::string longPhrase = std::string(60, 'a') + std::string(60, 'b');
  const std::string longHead = "HTTP/1.1 500 " + longPhrase + "\r\nContent-Length: 0\r\n\r\n";
  struct ReasonCase {
    const char* name;
    std::string bytes;
    std::vector<size_t> cuts;
    unsigned status;
    std::string reason;
  };
  const ReasonCase cases[] = {
      {"OK", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, 200, "OK"},
      {"blanks inside, cut in the middle",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", {15, 17}, 404, "Not Found"},
      {"empty", "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", {}, 200, ""},
      {"longer than 100 bytes: the first 100 kept", longHead, {}, 500, longPhrase.substr(0, 100)},
      {"longer than 100 bytes and cut at byte 60 of it", longHead, {13 + 60}, 500,
       longPhrase.substr(0, 100)},
      {"cut at byte 100 of it", longHead, {13 + 100}, 500, longPhrase.substr(0, 100)},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response;
    EXPECT_EQ(readInPieces(response, c.bytes, c.cuts), 0);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.reason, c.reason);
  }
}

// A declared length is only the peer's claim: the body takes room as its
// bytes arrive, not the 50 MB a header line asks for.
TEST(ReadResponseFrom, ADeclaredLengthReservesNothingAhead) {
  const std::string bytes =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 50000000\r\n\r\n" +
      std::string(1000, 'b');
  HttpResponse response;
  const size_t before = heapInUse();
  EXPECT_EQ(readInPieces(response, bytes, {}), ERROR_COMMUNICATION);
  EXPECT_EQ(response.body.size(), 1000u);
  EXPECT_LT(heapInUse() - before, size_t{1} << 20);
}

TEST(ReadResponseFrom, ASourceThatFailsIsACommunicationFailure) {
  HttpResponse response;
  bool first = true;
  int code = readResponseFrom(response, [&](char* buffer, int) {
    if (!first) return -1;
    first = false;
    memcpy(buffer, "HTTP/1.1 200 OK\r\n", 17);
    return 17;
  });
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_FALSE(response.complete);
}

// What a Keep-Alive header announces; anything unreadable announces nothing,
// so that the connection is used as if no header had come.
TEST(KeepAliveTimeout, ReadsTheTimeoutOfAKeepAliveHeader) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // none: no Keep-Alive header
    std::optional<long> seconds;
  } cases[] = {
      {"as Apache httpd sends it", "timeout=5, max=100", 5},
      {"alone", "timeout=3", 3},
      {"after max, blanks and tabs around", "max=99 ,\t timeout = 15 ", 15},
      {"in capitals", "Timeout=7", 7},
      {"zero", "timeout=0", 0},
      {"nine digits", "timeout=999999999", 999999999L},
      {"no header", std::nullopt, std::nullopt},
      {"no timeout", "max=100", std::nullopt},
      {"empty", "", std::nullopt},
      {"not a number", "timeout=soon", std::nullopt},
      {"negative", "timeout=-1", std::nullopt},
      {"a fraction", "timeout=2.5", std::nullopt},
      {"empty value", "timeout=, max=3", std::nullopt},
      {"ten digits", "timeout=1000000000", std::nullopt},
      {"a longer name", "timeouts=5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderMap headers{{"Content-Type", "text/xml"}};
    if (c.value) headers.emplace("keep-alive", *c.value);
    EXPECT_EQ(keepAliveTimeout(headers), c.seconds);
  }
}

}  // namespace
}  // namespace tandrel
