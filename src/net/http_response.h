// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One HTTP response read from a TLS session, and the reader that fills it.
// An HttpResponse lives for one exchange on one thread.
//
// Interim answers (1xx: 100 Continue, 103 Early Hints) that a server may send
// before its final answer are read and dropped, headers and all: only the
// final answer is kept. The reader stops at the end of the final answer, and
// a byte that follows it in the same read makes the response unusable: the
// connection is then out of step, and the byte is never taken for a part of
// this answer or of the next one.
#ifndef TANDREL_NET_HTTP_RESPONSE_H_
#define TANDREL_NET_HTTP_RESPONSE_H_

#include <http_parser.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/heap_buffer.h"
#include "tandrel.h"

namespace tandrel {

// The most bytes (status line, headers and body together) read for one response.
constexpr size_t kMaxResponseBytes = 52428800;

// Orders header names as HTTP compares them: without regard to ASCII case.
// Proxies rewrite the case of names (HTTP/2 ones send them all in lower
// case), so "content-type" must find "Content-Type". Transparent, so that a
// lookup by a literal builds no string.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
      unsigned char x = lowerAscii(a[i]);
      unsigned char y = lowerAscii(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  static unsigned char lowerAscii(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  }
};

// Header name to value. Each name is kept as it was first received.
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

// How long, in seconds, the server says it keeps the connection open while
// no request comes: the timeout of a `Keep-Alive` header ("timeout=5,
// max=100", as Apache httpd sends to a client that asks to keep the
// connection). None when the answer has no such header, names no timeout or
// one that is not a number of seconds (up to 9 digits).
std::optional<long> keepAliveTimeout(const HeaderMap& headers);

// The most bytes of the status line's reason phrase that are kept. The phrase
// is only ever shown to a person; anything longer is cut, not refused.
constexpr size_t kMaxReasonBytes = 100;

class HttpResponse {
 public:
  HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Valid once readResponseFrom() has returned 0.
  unsigned status() const { return parser.status_code; }
  // Whether the connection may carry another request after this answer:
  // false when the answer says that the server closes it (Connection: close,
  // or HTTP/1.0 without keep-alive). Valid once readResponseFrom() has
  // returned 0.
  bool keepsConnection() const { return http_should_keep_alive(&parser) != 0; }

  // Why readResponseFrom() gave ERROR_RESPONSE_PARSE for bytes that the
  // parser itself would have taken.
  enum class Refusal {
    kNone,               // the parser refused the bytes (or nothing was refused)
    kSwitchesProtocols,  // 101 Switching Protocols, which this client never asks for
    kBytesAfterAnswer,   // bytes followed the end of the answer in the same read
  };
  Refusal refusal = Refusal::kNone;

  // Forgets an interim answer (1xx) that has just ended, so that the final
  // answer that follows on the same parser starts from nothing.
  void dropInterimAnswer();

  // Where the next piece of at most `bytes` bytes may be read so that the
  // bytes of the body among it need no copy: the body's free room, once the
  // body is under way and has room for it; otherwise null.
  char* roomForPiece(size_t bytes) { return keepingBody ? body.room(bytes) : nullptr; }

  // The bytes of the body kept so far.
  size_t bodyBytes() const { return body.size(); }

  bool complete = false;
  // The body's length as the head announced it (Content-Length), or -1.
  long long announcedLength = -1;
  // The status line's reason phrase ("OK", "Not Found"), at most
  // kMaxReasonBytes of it.
  std::string reason;
  // Names as received (case kept, compared without regard to case); the first
  // occurrence of a name, in whatever case, wins.
  HeaderMap headers;
  HeapBuffer body;
  bool lastWasValue = true;
  std::string currentField;
  // The value being received, or null while a repeated name's value is dropped.
  std::string* currentValue = nullptr;
  // Whether a Content-Type header has come (noted as names arrive, so that
  // the end of the head needs no lookup).
  bool hasContentType = false;
  // A framed body that is read to keep the connection in step but not kept:
  // without a Content-Type the body does not matter to anyone.
  bool discardBody = false;
  // Set once the head is complete and the body is to be kept.
  bool keepingBody = false;
  http_parser_settings settings;
  // Its data points at this response, which therefore never moves.
  http_parser parser;
};

// The response reader: reads pieces of at most 511 bytes until the parser
// reports the end of the message. The source of the bytes is left open so
// that the reader runs on a connection (tlsRead, in exchange()) as well as
// from memory (tests, fuzzing). `readPiece` is called as
// readPiece(buffer, capacity) and returns how many bytes it put into
// `buffer` (1 to capacity), or 0 or less when the source has ended or
// failed. Returns 0, or ERROR_COMMUNICATION (the
// source ended or failed first), ERROR_RESPONSE_TOO_LARGE (more than
// kMaxResponseBytes read, interim answers counted) or ERROR_RESPONSE_PARSE
// (not an HTTP response, a 101, or bytes after the end of the answer: see
// HttpResponse::refusal).
template <typename ReadPiece>
int readResponseFrom(HttpResponse& response, ReadPiece&& readPiece) {
  size_t total = 0;
  // 511 bytes a piece and a NUL after them: the parser never needs it, but a
  // piece is then a C text for whoever inspects the buffer.
  char buffer[512];
  while (!response.complete) {
    // In the body, the piece goes straight into the body's room when there
    // is enough: the parser then hands back body bytes that already lie
    // where they belong. Otherwise (the head, a body that has to grow
    // first) it goes through the buffer here.
    char* piece = response.roomForPiece(sizeof buffer - 1);
    if (piece == nullptr) piece = buffer;
    int got = readPiece(piece, static_cast<int>(sizeof buffer - 1));
    if (got <= 0) {
      response.body.seal();
      return ERROR_COMMUNICATION;
    }
    piece[got] = '\0';
    size_t parsed = http_parser_execute(&response.parser, &response.settings, piece,
                                        static_cast<size_t>(got));
    // Bytes of the piece that were not body (framing, or anything after
    // the end) must not stand in for the body's closing NUL.
    if (piece != buffer) response.body.seal();
    if (parsed != static_cast<size_t>(got)) {
      // The parser stops at the end of the final answer (see
      // onMessageComplete): what follows belongs to no request of ours.
      if (response.complete) response.refusal = HttpResponse::Refusal::kBytesAfterAnswer;
      return ERROR_RESPONSE_PARSE;
    }
    total += static_cast<size_t>(got);
    if (total > kMaxResponseBytes) return ERROR_RESPONSE_TOO_LARGE;
  }
  return 0;
}

}  // namespace tandrel

#endif  // TANDREL_NET_HTTP_RESPONSE_H_
