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
  std::string host;  // looked up, sent for server name indication, checked against the certificate
  uint16_t port = kDefaultServicePort;

  // The Host header's value: the host alone on port 443, "host:port" otherwise.
  std::string authority() const;
  // "host:port", for people.
  std::string display() const;
};

// Reads a TCP port, 1 to 65535, digits only. Returns false, leaving *port as
// it was, for anything else.
bool parsePort(const std::string& digits, uint16_t* port);

// Reads "host" or "host:port" (port 1 to 65535, digits only). Returns false,
// leaving *address as it was, for an empty host, one holding whitespace,
// control characters or a second ":", or a port out of range.
bool parseServiceAddress(const std::string& text, ServiceAddress* address);

// The current setting (the build's default until changed).
ServiceAddress serviceAddress();

// Changes the setting to "host" or "host:port". Returns false, changing
// nothing, for a text parseServiceAddress() refuses.
bool setServiceHost(const std::string& hostAndPort);

}  // namespace tandrel

#endif  // TANDREL_NET_SERVICE_HOST_H_
