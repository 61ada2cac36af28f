// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/service_host.h"

#include <mutex>

#include "platform/socket_headers.h"

#ifndef TANDREL_DEFAULT_SERVICE_HOST
#error "TANDREL_DEFAULT_SERVICE_HOST must be defined by the build"
#endif

namespace tandrel {
namespace {

// Both accessors are local statics, so the mutex and the setting exist before their first use from
// any thread.
std::mutex& settingMutex() {
  static std::mutex mutex;
  return mutex;
}

ServiceAddress& setting() {
  // If the build's default text fails to parse, parseServiceAddress() leaves `parsed` as it was:
  // the raw text as host and port 443.
  static ServiceAddress address = [] {
    ServiceAddress parsed{TANDREL_DEFAULT_SERVICE_HOST, kDefaultServicePort};
    parseServiceAddress(TANDREL_DEFAULT_SERVICE_HOST, &parsed);
    return parsed;
  }();
  return address;
}


}  // namespace

bool parsePort(const std::string& digits, uint16_t* port) {
  // Five digits at most keeps `value` below 100000, so it cannot overflow; the range check then
  // refuses 0 and 65536 to 99999.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool parseHostAndPort(const std::string& text, std::string* host, uint16_t* port) {
  std::string name;
  size_t portAt = std::string::npos;  // where ":port" begins, if anywhere
  // For "[::1]:8443", close is 4, name is "::1" and portAt is 5, so the port is read from "8443".
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    name = text.substr(1, close - 1);
    in6_addr ip;
    if (inet_pton(AF_INET6, name.c_str(), &ip) != 1) return false;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portAt = close + 1;
    }
  } else {
    // The first ':' splits the text. In "a:b:c" the port text "b:c" is refused, and "host:" gives
    // empty digits, also refused.
    portAt = text.find(':');
    name = text.substr(0, portAt);
  }
  if (name.empty()) return false;
  // Starting from the caller's port keeps it when the text names none; outputs are written only
  // after every check passed.
  uint16_t parsed = *port;
  if (portAt != std::string::npos && !parsePort(text.substr(portAt + 1), &parsed)) return false;
  *host = std::move(name);
  *port = parsed;
  return true;
}

std::string hostAndPort(const std::string& host, uint16_t port) {
  // A host that parseHostAndPort() produced holds ':' only if it came from brackets, i.e. an IPv6
  // literal.
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ServiceAddress::authority() const {
  if (port != kDefaultServicePort) return display();
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string ServiceAddress::display() const { return hostAndPort(host, port); }

bool parseServiceAddress(const std::string& text, ServiceAddress* address) {
  // Bytes are read as unsigned char, so UTF-8 bytes of 0x80 and above pass.
  for (unsigned char c : text) {
    // The host goes into request headers: a line break or blank would let it
    // add header lines of its own.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  // A fresh value, so the port is 443 when the text names none.
  ServiceAddress parsed;
  if (!parseHostAndPort(text, &parsed.host, &parsed.port)) return false;
  *address = std::move(parsed);
  return true;
}

ServiceAddress serviceAddress() {
  std::lock_guard<std::mutex> lock(settingMutex());
  return setting();
}

bool setServiceHost(const std::string& hostAndPort) {
  ServiceAddress parsed;
  // Parsing before taking the lock means only a valid address is ever stored.
  if (!parseServiceAddress(hostAndPort, &parsed)) return false;
  std::lock_guard<std::mutex> lock(settingMutex());
  setting() = std::move(parsed);
  return true;
}

}  // namespace tandrel
