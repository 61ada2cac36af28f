// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/exchange.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "net/http_response.h"
#include "tandrel.h"

namespace tandrel {

namespace {

// The end of the request line and the start of the Host header: the host is appended straight
// after this.
constexpr std::string_view kAfterTarget = " HTTP/1.1\r\nHost: ";
// The head ends inside this header, so requestText appends the cookie value right after it.
constexpr std::string_view kCookieName = "\r\nCookie: PHPSESSID=";
// Sent only when the request has a body; the decimal length and the blank line follow it.
constexpr std::string_view kFormHead =
    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ";

// The head in a string with room for `more` bytes after it, so that a whole
// request text is built in one allocation.
std::string headWithRoom(const Request& request, const std::string& host, size_t more) {
  std::string text;
  // Sums every piece appended below plus `more`: GET, target "/x", host "h" and more 0 reserve
  // 3+1+2+17+1+20 = 44 bytes, so appending never reallocates.
  text.reserve(std::strlen(request.method) + 1 + request.target.size() + kAfterTarget.size() +
               host.size() + kCookieName.size() + more);
  text.append(request.method).append(" ").append(request.target).append(kAfterTarget);
  text.append(host).append(kCookieName);
  return text;
}

}  // namespace

std::string requestHead(const Request& request, const std::string& host) {
  return headWithRoom(request, host, 0);
}

std::string requestText(const Request& request, const std::string& host,
                        const std::string& cookie) {
  if (!request.body) {
    // The 4 extra bytes are the "\r\n\r\n" that ends the head after the cookie.
    std::string text = headWithRoom(request, host, cookie.size() + 4);
    text.append(cookie).append("\r\n\r\n");
    return text;
  }
  // The length text is built first so that its digit count joins the reserved size: a 12-byte body
  // gives "12", 2 bytes.
  const std::string length = std::to_string(request.body->size());
  std::string text = headWithRoom(
      request, host, cookie.size() + kFormHead.size() + length.size() + 4 + request.body->size());
  text.append(cookie).append(kFormHead).append(length).append("\r\n\r\n").append(*request.body);
  return text;
}

namespace {

// Codes other than too-large and parse fall back to the transport's message, or to an early end
// when the transport left none.
std::string readerFailure(int readerCode, HttpResponse::Refusal refusal,
                          std::string transportFailure) {
  switch (readerCode) {
    case ERROR_RESPONSE_TOO_LARGE:
      return "the answer is larger than " + std::to_string(kMaxResponseBytes) + " bytes";
    case ERROR_RESPONSE_PARSE:
      switch (refusal) {
        case HttpResponse::Refusal::kSwitchesProtocols:
          return "the service answered 101 Switching Protocols, which this client never asks for";
        case HttpResponse::Refusal::kBytesAfterAnswer:
          return "more bytes followed the end of the answer";
        case HttpResponse::Refusal::kNone:
          break;
      }
      return "the answer is not a well-formed HTTP response";
    default:
      return transportFailure.empty() ? "the answer ended before it was complete"
                                      : transportFailure;
  }
}

}  // namespace

namespace {

bool stopped(const Connection& connection) {
  return connection.control != nullptr && connection.control->isStopped();
}

// Called only after stopped() held, so connection.control is not null here.
Outcome aborted(Outcome&& outcome, const Connection& connection) {
  outcome.stage = Outcome::kAborted;
  outcome.failure = stoppedFailure(*connection.control);
  return std::move(outcome);
}

}  // namespace

Outcome exchange(Connection* connection, const std::string& text) {
  Outcome outcome;
  if (connection == nullptr) {
    outcome.failure = "there is no connection to the service";
    return outcome;
  }
  // A call stopped before its request went out sends nothing.
  if (stopped(*connection)) return aborted(std::move(outcome), *connection);
  // Set before the write, because a failed write may still have put part of the request on the
  // wire.
  outcome.sent = true;
  if (!tlsWriteAll(*connection, text, &outcome.failure, &outcome.stalled)) {
    // A write that failed while the call was being stopped counts as aborted, not as a write
    // failure.
    if (stopped(*connection)) return aborted(std::move(outcome), *connection);
    outcome.stage = Outcome::kWriteFailed;
    return outcome;
  }
  HttpResponse response;
  std::string transportFailure;
  // Only the first read waits for the answer to begin; anyByte and lastRead decide stalled and
  // unanswered after a failed read.
  bool first = true;
  bool anyByte = false;
  int lastRead = 0;
  CallControl* control = connection->control;
  const bool watched = control != nullptr && control->hasProgressHandler();
  if (watched) control->startAnswer();
  // The reader calls this for each piece; it returns the bytes read, kReadStalled, or -1 to end
  // the read.
  outcome.readerCode = readResponseFrom(response, [&](char* buffer, int capacity) {
    // A stall is not an end: the service may still be at work on the request.
    if (std::exchange(first, false) && !awaitAnswer(*connection, &transportFailure)) {
      return lastRead = kReadStalled;
    }
    // A stop between two waits is seen here: a fast answer may never wait.
    if (control != nullptr && control->isStopped()) return lastRead = -1;
    // Before each read the handler hears the body bytes so far and the announced length; false
    // from it ends the read.
    if (watched && !control->reportProgress(static_cast<long long>(response.bodyBytes()),
                                            response.announcedLength, false)) {
      return lastRead = -1;
    }
    lastRead = tlsRead(*connection, buffer, capacity, &transportFailure);
    if (lastRead > 0) {
      anyByte = true;
      outcome.bytesIn += static_cast<size_t>(lastRead);
    }
    return lastRead;
  });
  // A reader code of 0 means a complete answer.
  if (outcome.readerCode == 0) {
    // The handler hears of the complete answer too. What it says then (or
    // a cancel that comes now) stops the rest of the call, not this answer.
    if (watched) {
      // The handler's return is ignored here, and the final report carries true.
      control->reportProgress(static_cast<long long>(response.bodyBytes()),
                              response.announcedLength, true);
    }
    outcome.stage = Outcome::kAnswered;
    outcome.keepsConnection = response.keepsConnection();
    outcome.status = response.status();
    outcome.reason = std::move(response.reason);
    outcome.headers = std::move(response.headers);
    outcome.body = std::move(response.body);
    return outcome;
  }
  // A stop seen after a failed read makes the outcome aborted, and the read flags below stay
  // unset.
  if (stopped(*connection)) return aborted(std::move(outcome), *connection);
  outcome.stage = Outcome::kReadFailed;
  outcome.stalled = lastRead == kReadStalled;
  // Set only when no byte arrived and the last read returned 0.
  outcome.unanswered = !anyByte && lastRead == 0;
  outcome.failure =
      readerFailure(outcome.readerCode, response.refusal, std::move(transportFailure));
  return outcome;
}

char* heapText(std::string_view text) {
  // Stops at the first NUL inside the view: text with a NUL at index 5 gives a 5-byte copy.
  // strnlen never reads past size().
  size_t length = std::min(text.size(), strnlen(text.data(), text.size()));
  auto* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.data(), length);
  copy[length] = '\0';
  return copy;
}

char* textResult(Outcome&& outcome, int* resultCode, bool readFailureIsCommunication) {
  if (outcome.ok()) {
    *resultCode = 0;
    // The body's own block becomes the text; this can be null when memory runs out, with the code
    // still 0.
    return outcome.body.releaseText();
  }
  if (outcome.stage == Outcome::kAborted) {
    *resultCode = ERROR_ABORTED;
    return nullptr;
  }
  if (outcome.stage == Outcome::kReadFailed && !readFailureIsCommunication) {
    *resultCode = outcome.readerCode;
    // An empty heap text rather than null, returned with the reader's code.
    return heapText(std::string());
  }
  *resultCode = ERROR_COMMUNICATION;
  return nullptr;
}

}  // namespace tandrel
