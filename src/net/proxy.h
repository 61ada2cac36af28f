// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The HTTP proxy a session reaches the service through, where a network
// allows HTTPS out only that way: named by setProxy(), or else taken from the
// environment as curl and the common HTTP clients take it (https_proxy or
// HTTPS_PROXY, unless the service host matches no_proxy or NO_PROXY).
//
// The setting is safe from any thread; a session takes its route when it is
// created, and the refill thread's sessions use the route of the session
// they serve.
#ifndef TANDREL_NET_PROXY_H_
#define TANDREL_NET_PROXY_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

// curl's port for a proxy URL that names none.
constexpr uint16_t kDefaultProxyPort = 1080;

struct Proxy {
  std::string host;
  uint16_t port = kDefaultProxyPort;
  // Percent-decoded; both empty when the URL named no credentials. Never
  // shown to anyone: only display() appears in failure texts.
  std::string user;
  std::string password;

  bool hasCredentials() const { return !user.empty() || !password.empty(); }
  // "host:port" ("[::1]:3128" for an IPv6 address), for people.
  std::string display() const;
};

// How a session reaches the service.
struct ProxyRoute {
  std::optional<Proxy> proxy;  // none: straight to the service
  // Set when the environment names a proxy that cannot be used (another
  // scheme, a malformed URL): the session then fails to connect and says
  // why, rather than trying a network that only lets the proxy through.
  std::string problem;
};

// Reads "http://host[:port][/]" or "http://user:password@host[:port][/]"
// (user and password percent-decoded; an IPv6 address in brackets,
// "http://[::1]:3128"). `schemeOptional` also takes
// "host[:port]", as the environment variables commonly hold. Returns false,
// leaving *proxy as it was, for anything else.
bool parseProxyUrl(const std::string& url, bool schemeOptional, Proxy* proxy);

// Whether `host` matches a no_proxy list: comma-separated host names and
// domain suffixes ("example.org" and ".example.org" both match
// "lab.example.org" and "example.org"), compared without regard to case;
// "*" alone matches every host.
bool bypassesProxy(const std::string& host, const std::string& noProxy);

// Names the proxy for sessions created afterwards: a URL as parseProxyUrl()
// reads it, or "" for none whatever the environment says. Returns false,
// changing nothing, for a malformed URL or another scheme.
bool setProxySetting(const std::string& url);

// Lets the environment decide again, as before any setProxySetting().
void useEnvironmentProxy();

// The route of a session to `serviceHost` created now.
ProxyRoute proxyRouteFor(const std::string& serviceHost);

}  // namespace tandrel

#endif  // TANDREL_NET_PROXY_H_
