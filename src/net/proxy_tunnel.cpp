// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/proxy_tunnel.h"

#include <openssl/evp.h>

#include "log/one_line.h"
#include "log/secrets.h"
#include "platform/platform.h"

namespace tandrel {
namespace {

constexpr size_t kMostHeadBytes = 16384;
constexpr size_t kMostStatusBytes = 100;

std::string withNumber(int error) {
  return errorText(error) + " (" + std::to_string(error) + ")";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `needle` (lower case) begins in `text`, compared without regard to
// case; npos when it does not.
size_t findWithoutCase(std::string_view text, std::string_view needle) {
  for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && lower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

// The end of the first head in `bytes` (just past its blank line), or npos
// while it has not come whole. Lines end with CR LF or a bare LF.
size_t headEnd(std::string_view bytes) {
  for (size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    size_t next = lf + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

// Sends all of `bytes` on the non-blocking socket before the deadline.
// Returns 0 or the error number.
int sendAll(int socket, std::string_view bytes, const Deadline& deadline) {
  while (!bytes.empty()) {
    int sent = sendNoSignal(socket, bytes.data(), static_cast<int>(bytes.size()));
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    int error = lastSocketError();
    if (!wouldBlock(error)) return error;
    if (waitForSocket(socket, true, deadline.leftMs(), deadline.wakeUp()) != SocketWait::kReady) {
      return timedOutError();
    }
  }
  return 0;
}

// Reads from the socket before the deadline until `bytes` holds a whole
// head; false with *failure set when none comes.
bool readHead(int socket, const Deadline& deadline, const std::string& where, std::string* bytes,
              std::string* failure) {
  char buffer[1024];
  while (headEnd(*bytes) == std::string::npos) {
    if (bytes->size() > kMostHeadBytes) {
      *failure = "the proxy " + where + " sent an answer head of more than 16384 bytes";
      return false;
    }
    int got = receiveSome(socket, buffer, sizeof buffer);
    if (got > 0) {
      bytes->append(buffer, static_cast<size_t>(got));
      continue;
    }
    int error = got == 0 ? 0 : lastSocketError();
    if (got < 0 && wouldBlock(error)) {
      if (waitForSocket(socket, false, deadline.leftMs(), deadline.wakeUp()) == SocketWait::kReady) continue;
      error = timedOutError();
    }
    *failure = "the proxy " + where +
               (got == 0 ? std::string(" closed the connection before it answered")
                         : " did not answer: " + withNumber(error));
    return false;
  }
  return true;
}

}  // namespace

std::string proxyCredentials(const Proxy& proxy) {
  if (!proxy.hasCredentials()) return "";
  std::string pair = proxy.user + ":" + proxy.password;
  std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(pair.data()),
                               static_cast<int>(pair.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

std::string statusForPeople(std::string_view status,
                            std::initializer_list<std::string_view> secrets) {
  std::string_view before = status.substr(0, findWithoutCase(status, "proxy-authorization"));
  std::string text = hideSecrets(before, secrets);
  if (before.size() < status.size()) text += kHiddenSecret;
  std::string line = oneLine(text);
  if (line.size() > kMostStatusBytes) line = line.substr(0, kMostStatusBytes) + "...";
  return line;
}

bool openTunnel(int socket, const Proxy& proxy, const ServiceAddress& target,
                const Deadline& deadline, std::string* failure) {
  const std::string where = proxy.display();
  const std::string credentials = proxyCredentials(proxy);
  std::string request = "CONNECT " + target.display() + " HTTP/1.1\r\nHost: " +
                        target.display() + "\r\n";
  if (!credentials.empty()) request += "Proxy-Authorization: Basic " + credentials + "\r\n";
  request += "\r\n";
  int error = sendAll(socket, request, deadline);
  if (error != 0) {
    *failure = "the proxy " + where + " did not take the tunnel request: " + withNumber(error);
    return false;
  }
  std::string bytes;
  for (;;) {
    if (!readHead(socket, deadline, where, &bytes, failure)) return false;
    size_t end = headEnd(bytes);
    // "HTTP/1.x 200 Connection established"
    std::string_view statusLine(bytes.data(), bytes.find('\n'));
    if (!statusLine.empty() && statusLine.back() == '\r') statusLine.remove_suffix(1);
    size_t blank = statusLine.find(' ');
    std::string_view status =
        blank == std::string_view::npos ? std::string_view() : statusLine.substr(blank + 1);
    if (statusLine.rfind("HTTP/1.", 0) != 0 || status.size() < 3) {
      *failure = "the proxy " + where + " did not answer in HTTP";
      return false;
    }
    // An interim answer ("100 Continue", "102 Processing") comes before the
    // real one.
    if (status[0] == '1') {
      bytes.erase(0, end);
      continue;
    }
    if (status[0] == '2' && bytes.size() == end) return true;
    std::string said = statusForPeople(status, {credentials, proxy.password});
    *failure = "the proxy " + where + " refused the tunnel to " + target.display() + ": " +
               (status[0] == '2' ? said + ", then sent bytes of its own" : said);
    return false;
  }
}

}  // namespace tandrel
