// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The CONNECT tunnel through an HTTP proxy to the service, asked for on a
// TCP connection to the proxy that is already made. Once the proxy agrees,
// the TLS handshake runs inside the tunnel exactly as on a direct
// connection.
//
// The proxy's answer is read as proxies really send it: interim (1xx) heads
// before the final one are skipped, and lines may end with a bare line feed.
// Whatever the proxy says goes into a failure text for people only cleaned
// (control characters and line breaks as blanks, at most 100 bytes) and
// without the credentials: a proxy that echoes the request never shows the
// Proxy-Authorization header or the password.
//
// Stateless; safe from any thread.
#ifndef TANDREL_NET_PROXY_TUNNEL_H_
#define TANDREL_NET_PROXY_TUNNEL_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "net/deadline.h"
#include "net/proxy.h"
#include "net/service_host.h"

namespace tandrel {

// Asks the proxy for a tunnel to `target` on the connected non-blocking
// `socket`, before `deadline`. True once the proxy agreed (any 2xx, with
// nothing after its head); false with *failure describing the refusal or
// the fault for people.
bool openTunnel(int socket, const Proxy& proxy, const ServiceAddress& target,
                const Deadline& deadline, std::string* failure);

// The credentials as the Proxy-Authorization header carries them: Base64 of
// "user:password"; empty when the proxy URL named none.
std::string proxyCredentials(const Proxy& proxy);

// The status of a proxy's status line ("407 Proxy Authentication Required"),
// fit for a text for people: without what follows "Proxy-Authorization" and
// without `secrets` (each replaced by "[hidden]" as hideSecrets() does),
// control characters as blanks, runs of blanks as one, at most 100 bytes
// ("..." marks a cut).
std::string statusForPeople(std::string_view status,
                            std::initializer_list<std::string_view> secrets);

}  // namespace tandrel

#endif  // TANDREL_NET_PROXY_TUNNEL_H_
