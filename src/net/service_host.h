// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The service host setting: the host every new connection looks up and
// verifies, and its port (443 unless the setting names another).
// Safe from any thread; a session takes a copy when it is created.
#ifndef TANDREL_NET_SERVICE_HOST_H_
#define TANDREL_NET_SERVICE_HOST_H_

#include <cstdint>
#include <string>

namespace tandrel {

constexpr uint16_t kDefaultServicePort = 443;

struct ServiceAddress {
  // Looked up, sent for server name indication, checked against the
  // certificate; an IPv6 address without its brackets.
  std::string host;
  uint16_t port = kDefaultServicePort;

  // The Host header's value: the host alone on port 443, "host:port"
  // otherwise; an IPv6 address in brackets either way.
  std::string authority() const;
  // "host:port" ("[::1]:443"), for people and for a proxy's CONNECT.
  std::string display() const;
};

// Reads a TCP port, 1 to 65535, digits only. Returns false, leaving *port as
// it was, for anything else.
bool parsePort(const std::string& digits, uint16_t* port);

// Reads "host", "host:port", "[IPv6 address]" or "[IPv6 address]:port" (the
// brackets dropped from *host); *port is left as it is when the text names
// none. Returns false, changing nothing, for an empty host, a second ":"
// outside brackets, brackets around anything but an IPv6 address, or a bad
// port.
bool parseHostAndPort(const std::string& text, std::string* host, uint16_t* port);

// "host:port", with an IPv6 address in brackets ("[::1]:8443") so that the
// port stays apart from it, as URLs and Host headers write it.
std::string hostAndPort(const std::string& host, uint16_t port);

// Reads what parseHostAndPort() reads. Returns false, leaving *address as it
// was, for what that refuses or a text holding whitespace or control
// characters.
bool parseServiceAddress(const std::string& text, ServiceAddress* address);

// The current setting (the build's default until changed).
ServiceAddress serviceAddress();

// Changes the setting to "host", "host:port", "[IPv6 address]" or
// "[IPv6 address]:port". Returns false, changing
// nothing, for a text parseServiceAddress() refuses.
bool setServiceHost(const std::string& hostAndPort);

}  // namespace tandrel

#endif  // TANDREL_NET_SERVICE_HOST_H_
