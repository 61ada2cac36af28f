// One HTTP response read from a TLS session, and the reader that fills it.
// An HttpResponse lives for one exchange on one thread.
#ifndef TANDREL_NET_HTTP_RESPONSE_H_
#define TANDREL_NET_HTTP_RESPONSE_H_

#include <http_parser.h>
#include <openssl/ssl.h>

#include <map>
#include <string>

#include "net/heap_buffer.h"
#include "tandrel.h"

namespace tandrel {

// The most bytes (status line, headers and body together) read for one response.
constexpr size_t kMaxResponseBytes = 52428800;

class HttpResponse {
 public:
  explicit HttpResponse(SSL* ssl);
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Valid once readResponse() has returned 0.
  unsigned status() const { return parser->status_code; }

  SSL* ssl;
  bool complete = false;
  // Names as received (case kept, compared byte by byte); the first
  // occurrence of a name wins.
  std::map<std::string, std::string> headers;
  HeapBuffer body;
  bool lastWasValue = true;
  std::string currentField;
  // The value being received, or null while a repeated name's value is dropped.
  std::string* currentValue = nullptr;
  // A framed body that is read to keep the connection in step but not kept:
  // without a Content-Type the body does not matter to anyone.
  bool discardBody = false;
  http_parser_settings settings;
  http_parser* parser;
};

// Reads from `response.ssl` in pieces of at most 511 bytes until the parser
// reports the end of the message. Returns 0, or ERROR_COMMUNICATION (the
// connection ended or failed first), ERROR_RESPONSE_TOO_LARGE (more than
// kMaxResponseBytes read) or ERROR_RESPONSE_PARSE (not an HTTP response).
int readResponse(HttpResponse& response);

// The reader itself, with the source of the bytes left open so that it can
// be driven from memory (tests, fuzzing) as well as from TLS. `readPiece`
// is called as readPiece(buffer, capacity) and returns how many bytes it put
// into `buffer` (1 to capacity), or 0 or less when the source has ended or
// failed. `response.ssl` is not used. The same codes as readResponse().
template <typename ReadPiece>
int readResponseFrom(HttpResponse& response, ReadPiece&& readPiece) {
  size_t total = 0;
  // 511 bytes a piece and a NUL after them: the parser never needs it, but a
  // piece is then a C text for whoever inspects the buffer.
  char buffer[512];
  while (!response.complete) {
    int got = readPiece(buffer, static_cast<int>(sizeof buffer - 1));
    if (got <= 0) return ERROR_COMMUNICATION;
    buffer[got] = '\0';
    size_t parsed = http_parser_execute(response.parser, &response.settings, buffer,
                                        static_cast<size_t>(got));
    if (parsed != static_cast<size_t>(got)) return ERROR_RESPONSE_PARSE;
    total += static_cast<size_t>(got);
    if (total > kMaxResponseBytes) return ERROR_RESPONSE_TOO_LARGE;
  }
  return 0;
}

}  // namespace tandrel

#endif  // TANDREL_NET_HTTP_RESPONSE_H_
