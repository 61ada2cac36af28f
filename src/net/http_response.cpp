// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/http_response.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "tandrel.h"

namespace tandrel {
namespace {

HttpResponse& responseOf(http_parser* parser) {
  return *static_cast<HttpResponse*>(parser->data);
}

int onStatus(http_parser* parser, const char* at, size_t length) {
  // The phrase may come in several pieces when it spans two reads.
  std::string& reason = responseOf(parser).reason;
  reason.append(at, std::min(length, kMaxReasonBytes - reason.size()));
  return 0;
}

bool isContentType(std::string_view name) {
  constexpr std::string_view kName = "Content-Type";
  HeaderNameLess less;
  return name.size() == kName.size() && !less(name, kName) && !less(kName, name);
}

int onHeaderField(http_parser* parser, const char* at, size_t length) {
  HttpResponse& r = responseOf(parser);
  if (r.lastWasValue) {
    r.currentField.assign(at, length);
  } else {
    r.currentField.append(at, length);
  }
  r.lastWasValue = false;
  return 0;
}

int onHeaderValue(http_parser* parser, const char* at, size_t length) {
  HttpResponse& r = responseOf(parser);
  if (!r.lastWasValue) {
    auto inserted = r.headers.emplace(r.currentField, std::string(at, length));
    r.currentValue = inserted.second ? &inserted.first->second : nullptr;
    if (isContentType(r.currentField)) r.hasContentType = true;
  } else if (r.currentValue != nullptr) {
    r.currentValue->append(at, length);
  }
  r.lastWasValue = true;
  return 0;
}

int onHeadersComplete(http_parser* parser) {
  HttpResponse& r = responseOf(parser);
  if (parser->status_code == 101) {
    // The connection would speak another protocol from here on; this client
    // never asks for that, so nothing on it can be read any more.
    r.refusal = HttpResponse::Refusal::kSwitchesProtocols;
    return -1;
  }
  // An interim answer never has a body, whatever its headers claim.
  if (parser->status_code / 100 == 1) return 1;
  if (parser->content_length != std::numeric_limits<uint64_t>::max()) {
    r.announcedLength = static_cast<long long>(
        std::min<uint64_t>(parser->content_length, std::numeric_limits<long long>::max()));
  }
  if (r.hasContentType) {
    // The body grows as its bytes arrive, never far ahead of them: a declared
    // length is only the peer's claim, and reserving it up front would let one
    // header line cost 50 MB before a byte of the body is read. It still
    // tells the body where to stop growing.
    if (parser->content_length != std::numeric_limits<uint64_t>::max()) {
      r.body.expectSize(
          static_cast<size_t>(std::min<uint64_t>(parser->content_length, kMaxResponseBytes)));
    }
    r.keepingBody = true;
    return 0;
  }
  bool framed = (parser->flags & F_CHUNKED) != 0 ||
                parser->content_length != std::numeric_limits<uint64_t>::max();
  if (framed) {
    r.discardBody = true;
    return 0;
  }
  return 1;  // no body: the message ends with its header block
}

int onBody(http_parser* parser, const char* at, size_t length) {
  HttpResponse& r = responseOf(parser);
  if (!r.discardBody) r.body.append(at, length);
  return 0;
}

int onMessageComplete(http_parser* parser) {
  HttpResponse& r = responseOf(parser);
  if (parser->status_code / 100 == 1) {
    // An interim answer: the final one follows on the same connection, and
    // the parser goes on with it, in this piece or the next.
    r.dropInterimAnswer();
    return 0;
  }
  r.complete = true;
  // Stops the parser right after the final answer, so that the reader sees
  // whether any byte of the piece is left over.
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace

void HttpResponse::dropInterimAnswer() {
  reason.clear();
  headers.clear();
  lastWasValue = true;
  currentField.clear();
  currentValue = nullptr;
  hasContentType = false;
  discardBody = false;
  keepingBody = false;
}

HttpResponse::HttpResponse() {
  http_parser_settings_init(&settings);
  settings.on_status = onStatus;
  settings.on_header_field = onHeaderField;
  settings.on_header_value = onHeaderValue;
  settings.on_headers_complete = onHeadersComplete;
  settings.on_body = onBody;
  settings.on_message_complete = onMessageComplete;
  http_parser_init(&parser, HTTP_RESPONSE);
  parser.data = this;
}

std::optional<long> keepAliveTimeout(const HeaderMap& headers) {
  auto header = headers.find(std::string_view("Keep-Alive"));
  if (header == headers.end()) return std::nullopt;
  constexpr std::string_view kBlanks = " \t";
  constexpr std::string_view kName = "timeout";
  std::string_view rest = header->second;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = item.substr(0, equals);
    std::string_view value = item.substr(equals + 1);
    name.remove_prefix(std::min(name.size(), name.find_first_not_of(kBlanks)));
    name = name.substr(0, name.find_last_not_of(kBlanks) + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(kBlanks)));
    value = value.substr(0, value.find_last_not_of(kBlanks) + 1);
    HeaderNameLess less;
    if (less(name, kName) || less(kName, name)) continue;
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    long seconds = 0;
    for (char digit : value) seconds = seconds * 10 + (digit - '0');
    return seconds;
  }
  return std::nullopt;
}

}  // namespace tandrel
