// The service host setting: the name every new connection looks up and sends
// in its Host header and for TLS server name indication. The port is 443.
// Safe from any thread; a session takes a copy of the host when it is created.
#ifndef TANDREL_NET_SERVICE_HOST_H_
#define TANDREL_NET_SERVICE_HOST_H_

#include <string>

namespace tandrel {

// The current setting (the build's default until changed).
std::string serviceHost();

// Changes the setting. Returns false, changing nothing, for an empty host or
// one holding whitespace or control characters.
bool setServiceHost(const std::string& host);

}  // namespace tandrel

#endif  // TANDREL_NET_SERVICE_HOST_H_
