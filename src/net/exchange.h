// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The one request/response path of the library: a request text is written
// with one TLS write, one response is read, and the outcome comes back as a
// value that each operation maps to its own result. Runs on the calling
// thread; one exchange at a time per connection.
#ifndef TANDREL_NET_EXCHANGE_H_
#define TANDREL_NET_EXCHANGE_H_

#include <map>
#include <optional>
#include <string>

#include "net/connection.h"
#include "net/heap_buffer.h"
#include "net/http_response.h"

namespace tandrel {

// Whether the service changes anything when it carries out a request.
enum class Effect {
  kChanges,    // it creates, edits, deletes, records or issues something
  kReadsOnly,  // it only reads: sending the request twice is the same as once
};

// What a session asks of the service: method, target and, for POST, a form
// body; and whether the request may go out once more when a connection the
// service kept open closes the instant it goes out (only one that reads).
struct Request {
  const char* method;
  std::string target;
  std::optional<std::string> body;
  Effect effect = Effect::kChanges;
};

// The start of every request text, up to and including the name of the
// session cookie: "<method> <target> HTTP/1.1\r\nHost: <host>\r\nCookie: PHPSESSID=".
std::string requestHead(const Request& request, const std::string& host);

// The text of `request` as it goes on the wire: request line, Host, Cookie
// and, with a body, Content-Type and Content-Length; nothing else.
std::string requestText(const Request& request, const std::string& host,
                        const std::string& cookie);

// How one exchange ended.
struct Outcome {
  enum Stage {
    kNotConnected,  // there was no connection; nothing was sent
    kWriteFailed,   // the request was not written whole
    kReadFailed,    // the response could not be read: see readerCode
    kAnswered,      // a complete response: see status, headers, body
    kAborted,       // the caller stopped it (cancelCall, or its progress handler
                    // said so) before the answer was complete; the
                    // connection is to be dropped like after a failure
  };
  Stage stage = kNotConnected;
  int readerCode = 0;
  // Some of the request went out, or may have: the service may have it.
  bool sent = false;
  // kWriteFailed, kReadFailed: the stall limit ran out while the request
  // went out or the answer was awaited or read.
  bool stalled = false;
  // kReadFailed: the connection ended before a single byte of the answer
  // came (the service closed or reset it). On a connection that had carried
  // an answer before, that is a server closing an idle connection just as
  // the request went out: the connection was in step, and whether the
  // request reached the service cannot be known.
  bool unanswered = false;
  // kAnswered: false when the answer says that the service closes the
  // connection after it (Connection: close, or HTTP/1.0).
  bool keepsConnection = true;
  // What went wrong, for people, when the stage is not kAnswered.
  std::string failure;
  unsigned status = 0;
  // Bytes of the answer read, head included, whether or not it was complete.
  size_t bytesIn = 0;
  std::string reason;  // the status line's reason phrase
  HeaderMap headers;
  HeapBuffer body;

  bool ok() const { return stage == kAnswered && status == 200; }
  // Whether a stop (the caller's, or the stall limit) ended the exchange
  // after the request had begun to go out: the service may have taken it.
  bool stoppedAfterSending() const { return sent && (stage == kAborted || stalled); }
};

// Writes `text` on `connection` (which may be null) and reads the answer.
// After a failed write or read the connection is out of step (part of the
// request or the answer may still be under way, or bytes that answer no
// request followed the answer): it must not carry another exchange; nor
// must one whose answer does not keep it. Throws std::bad_alloc when memory
// runs out, also mid-answer. While the answer arrives, the connection's
// control hears how far it has come (CallControl::reportProgress), and a
// stop of the call ends the exchange wherever it is until the answer is
// complete. A complete answer is the exchange's outcome whatever stop comes
// with or after its last byte (the handler's last report included): the
// service has done what was asked, and saying otherwise would have the
// caller ask again. Such a stop stays until the call ends (CallControl).
Outcome exchange(Connection* connection, const std::string& text);

// A heap copy of `text` (malloc, NUL-terminated), ending at its first NUL byte.
char* heapText(std::string_view text);

// The usual mapping of an outcome to an operation's result: status 200 gives
// 0 and the body; an unreadable response gives the reader's code and an empty
// text (or, with `readFailureIsCommunication`, ERROR_COMMUNICATION and null);
// a stopped call gives ERROR_ABORTED and null;
// anything else gives ERROR_COMMUNICATION and null. The body itself becomes
// the returned text, without a copy.
char* textResult(Outcome&& outcome, int* resultCode, bool readFailureIsCommunication = false);

}  // namespace tandrel

#endif  // TANDREL_NET_EXCHANGE_H_
