// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Through a hospital's HTTP proxy: the proxy named by setProxy() or by the
// environment, the CONNECT tunnel asked of a real proxy (tinyproxy, in the
// test's private network), TLS inside it exactly as on a direct connection,
// and what each refusal says.
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/service_host.h"
#include "net/time_limits.h"
#include "pool/pool_fixture.h"
#include "session/private_vexal.h"
#include "session_fixture.h"
#include "net/connection.h"
#include "scripted_proxy.h"
#include "tiny_proxy.h"

namespace tandrel {
namespace {

using test::getRequest;
using test::http;
using test::kLogin;
using test::kLogoutRequest;
using test::kPassword;
using test::loginOk;
using test::loginRequest;
using test::TestPeer;
using test::Text;
using test::ScriptedProxy;
using test::TinyProxy;

// Every test starts and ends with no proxy setting and no proxy variables.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    useEnvironmentProxy();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
};

// Logs in, asks for pending work and logs out; returns the session's code
// and last failure, and what the library wrote.
struct Day {
  int code = -1;
  std::string pending;
  std::string failure;
  test::Output output;
};

Day workingDay(TestPeer& peer) {
  peer.script({loginOk(), http(200, "<pending/>"), test::logoutOk()});
  Day day;
  day.output = test::captureOutput([&] {
    PrivateVexal session(kLogin, kPassword, &day.code, false);
    day.failure = session.lastFailure();
    if (day.code != 0) return;
    int rc = -1;
    Text pending(session.GetPending(&rc));
    day.pending = pending.str();
  });
  return day;
}

const std::vector<std::string> kDirectDay = {loginRequest(),
                                             getRequest("/plugins/index.php?act=pending"),
                                             kLogoutRequest};

TEST(ProxyUrl, ReadsWhatCallersAndEnvironmentsHold) {
  struct Case {
    const char* url;
    bool schemeOptional;
    bool valid;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy.example:3128", false, true, "proxy.example", 3128, "", ""},
      {"http://proxy.example:3128/", false, true, "proxy.example", 3128, "", ""},
      {"HTTP://proxy.example", false, true, "proxy.example", 1080, "", ""},
      {"http://lab:s%40cret%3A1@10.0.0.1:8080", false, true, "10.0.0.1", 8080, "lab", "s@cret:1"},
      {"http://user%20name@proxy:1", false, true, "proxy", 1, "user name", ""},
      {"proxy.example:3128", true, true, "proxy.example", 3128, "", ""},
      {"proxy.example:3128", false, false},
      {"https://proxy.example:3128", false, false},
      {"socks5://proxy.example:1080", true, false},
      {"http://", false, false},
      {"http://:3128", false, false},
      {"http://proxy:0", false, false},
      {"http://proxy:65536", false, false},
      {"http://proxy:31x", false, false},
      {"http://proxy:3128/path", false, false},
      {"http://a%zzb@proxy:1", false, false},
      {"http://a%4@proxy:1", false, false},
      {"http://proxy .example:1", false, false},
      {"http://[::1]:3128", false, true, "::1", 3128, "", ""},
      {"http://lab:pw@[2001:db8::7]/", false, true, "2001:db8::7", 1080, "lab", "pw"},
      {"[::1]:3128", true, true, "::1", 3128, "", ""},
      {"http://::1:3128", false, false},
      {"http://[::1:3128", false, false},
      {"http://[proxy.example]:3128", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Proxy proxy{"unchanged", 9, "", ""};
    EXPECT_EQ(parseProxyUrl(c.url, c.schemeOptional, &proxy), c.valid);
    if (!c.valid) {
      EXPECT_EQ(proxy.host, "unchanged");
      continue;
    }
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST(NoProxy, MatchesHostsAndDomainSuffixesAsCurlDoes) {
  struct Case {
    const char* host;
    const char* noProxy;
    bool bypass;
  } cases[] = {
      {"lab.example.org", "lab.example.org", true},
      {"lab.example.org", "example.org", true},
      {"lab.example.org", ".example.org", true},
      {"example.org", ".example.org", true},
      {"LAB.Example.ORG", "example.org", true},
      {"lab.example.org", "other.org, example.org", true},
      {"lab.example.org", " localhost ,example.org ", true},
      {"anything", "*", true},
      {"badexample.org", "example.org", false},
      {"lab.example.org", "lab.example", false},
      {"lab.example.org", "", false},
      {"lab.example.org", ",,", false},
      {"lab.example.org", "*.example.org", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"localhost", "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.noProxy);
    EXPECT_EQ(bypassesProxy(c.host, c.noProxy), c.bypass);
  }
}

TEST_F(ProxyTest, AWholeSessionGoesThroughTheTunnelUnchanged) {
  TestPeer peer;
  TinyProxy proxy;
  ASSERT_TRUE(setProxySetting(proxy.url()));
  Day day = workingDay(peer);
  EXPECT_EQ(day.code, 0) << day.failure;
  EXPECT_EQ(day.pending, "<pending/>");
  EXPECT_EQ(day.output.out + day.output.err, "");
  peer.waitForQuiet();
  // The same bytes as on a direct connection, with the service's own name
  // for TLS.
  EXPECT_EQ(peer.requests(), kDirectDay);
  EXPECT_EQ(peer.serverNames(), std::vector<std::string>{"localhost"});
  EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{"localhost:443"});
}

TEST_F(ProxyTest, CredentialsAreSentAndNeverShown) {
  TinyProxy proxy({3128, {443}, "lab", "pr0xy-s3cret"});
  struct Case {
    const char* name;
    std::string url;
    int code;
    std::string failure;
  } cases[] = {
      {"right credentials", "http://lab:pr0xy-s3cret@127.0.0.1:3128", 0, ""},
      {"wrong password", "http://lab:wrong-s3cret@127.0.0.1:3128", ERROR_CONNECT,
       "the proxy 127.0.0.1:3128 refused the tunnel to localhost:443: 401 Unauthorized"},
      {"no credentials", "http://127.0.0.1:3128", ERROR_CONNECT,
       "the proxy 127.0.0.1:3128 refused the tunnel to localhost:443: 407 Proxy Authentication "
       "Required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    ASSERT_TRUE(setProxySetting(c.url));
    Day day = workingDay(peer);
    EXPECT_EQ(day.code, c.code);
    EXPECT_EQ(day.failure, c.failure);
    // A refused tunnel writes nothing; no output ever holds the password.
    EXPECT_EQ(day.output.out + day.output.err, "");
    EXPECT_EQ(day.failure.find("s3cret"), std::string::npos);
    peer.waitForQuiet();
    EXPECT_EQ(peer.requests().size(), c.code == 0 ? 3u : 0u);
  }
}

TEST_F(ProxyTest, APortTheProxyForbidsIsRefused) {
  TestPeer peer(test::Identity::Localhost, 8443);
  TinyProxy proxy;  // tunnels to 443 only
  ASSERT_TRUE(setServiceHost("localhost:8443"));
  ASSERT_TRUE(setProxySetting(proxy.url()));
  Day day = workingDay(peer);
  ASSERT_TRUE(setServiceHost("localhost"));
  EXPECT_EQ(day.code, ERROR_CONNECT);
  EXPECT_EQ(day.failure,
            "the proxy 127.0.0.1:3128 refused the tunnel to localhost:8443: 403 Access violation");
  EXPECT_EQ(day.output.out + day.output.err, "");
  EXPECT_EQ(peer.connections(), 0);
}

TEST_F(ProxyTest, AProxyOutOfReachIsAConnectFailure) {
  TestPeer peer;
  ASSERT_TRUE(setProxySetting("http://127.0.0.1:3999"));
  Day day = workingDay(peer);
  EXPECT_EQ(day.code, ERROR_CONNECT);
  EXPECT_EQ(day.output.out, "");
  EXPECT_EQ(day.output.err, "Connect failed: 111 Connection refused.\n");
  EXPECT_EQ(day.failure,
            "the proxy is out of reach: cannot connect to 127.0.0.1:3999 (127.0.0.1): Connection "
            "refused (111)");
  EXPECT_EQ(peer.connections(), 0);
}

// A proxy that takes the connection and never answers the CONNECT costs no
// more than the connect limit.
TEST_F(ProxyTest, TheConnectLimitCoversTheTunnel) {
  TestPeer silentProxy(test::Identity::Localhost, 3128);
  silentProxy.setHandshakeDelay(test::kForever);  // TCP accepted, not a byte said
  TestPeer peer;
  ASSERT_TRUE(setProxySetting("http://127.0.0.1:3128"));
  ASSERT_TRUE(setTimeLimits(300, 0));
  auto started = std::chrono::steady_clock::now();
  Day day = workingDay(peer);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(setTimeLimits(kDefaultConnectMs, kDefaultStallMs));
  EXPECT_EQ(day.code, ERROR_CONNECT);
  EXPECT_EQ(day.failure,
            "the proxy 127.0.0.1:3128 did not answer: Connection timed out (110)");
  EXPECT_EQ(day.output.out + day.output.err, "");
  EXPECT_GE(took, std::chrono::milliseconds(280));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(peer.connections(), 0);
}

// The environment decides until the caller does; no_proxy exempts hosts.
TEST_F(ProxyTest, TheEnvironmentAsCurlReadsIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    const char* setting;  // null: none made
    bool throughProxy;
  } cases[] = {
      {"https_proxy", {{"https_proxy", "http://127.0.0.1:3128"}}, nullptr, true},
      {"HTTPS_PROXY without a scheme", {{"HTTPS_PROXY", "127.0.0.1:3128"}}, nullptr, true},
      {"no_proxy names the host",
       {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "example.org,localhost"}}, nullptr,
       false},
      {"NO_PROXY is everything", {{"https_proxy", "http://127.0.0.1:3128"}, {"NO_PROXY", "*"}},
       nullptr, false},
      {"setProxy(\"\") overrides the environment", {{"https_proxy", "http://127.0.0.1:3128"}}, "",
       false},
      {"setProxy(url) without any environment", {}, "http://127.0.0.1:3128", true},
  };
  TinyProxy proxy;
  size_t tunnels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    for (const auto& [name, value] : c.environment) setenv(name, value, 1);
    if (c.setting != nullptr) {
      ASSERT_TRUE(setProxySetting(c.setting));
    }
    TestPeer peer;
    Day day = workingDay(peer);
    EXPECT_EQ(day.code, 0) << day.failure;
    peer.waitForQuiet();
    EXPECT_EQ(peer.requests(), kDirectDay);
    if (c.throughProxy) ++tunnels;
    EXPECT_EQ(proxy.tunnels().size(), tunnels);
  }
}

TEST_F(ProxyTest, AnEnvironmentProxyThatCannotBeUsedIsNamedNotBypassed) {
  TestPeer peer;
  setenv("https_proxy", "socks5://user:pw@127.0.0.1:1080", 1);
  Day day = workingDay(peer);
  EXPECT_EQ(day.code, ERROR_CONNECT);
  EXPECT_EQ(day.failure,
            "the https_proxy setting is not an http:// proxy URL this library can use");
  EXPECT_EQ(peer.connections(), 0);
}

// The connection to the proxy carries the tunnel: it sends small writes at
// once, as a direct connection does.
TEST_F(ProxyTest, TheTunnelSendsWithoutDelay) {
  TestPeer peer;
  TinyProxy proxy;
  Connection* connection = nullptr;
  std::string failure;
  Endpoint endpoint{{"localhost"}, {}, ProxyRoute{Proxy{"127.0.0.1", 3128, "", ""}, ""}};
  ASSERT_EQ(openConnection(endpoint, &connection, &failure), 0) << failure;
  int value = 0;
  socklen_t length = sizeof value;
  ASSERT_EQ(getsockopt(connection->socket, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_NE(value, 0);
  closeConnection(connection);
  EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{"localhost:443"});
}

const std::string kCredentialsUrl = "http://lab:pr0xy-s3cret@127.0.0.1:3129";
// "lab:pr0xy-s3cret" in Base64, as it goes out in Proxy-Authorization.
const std::string kEncodedCredentials = "bGFiOnByMHh5LXMzY3JldA==";

// What proxies really answer to CONNECT, beyond what TinyProxy says: interim
// heads, bare line feeds, control characters, the request echoed back. The
// tunnel works whenever the final answer agrees; whatever the proxy said
// reaches the failure text cleaned, bounded and without credentials.
TEST_F(ProxyTest, AnswersAsProxiesGiveThem) {
  auto echo = [](const std::string& request) {
    std::string flat = request;
    for (size_t at = flat.find("\r\n"); at != std::string::npos; at = flat.find("\r\n", at)) {
      flat.replace(at, 2, " ");
    }
    return "HTTP/1.1 400 Bad Request: " + flat + "\r\n\r\n";
  };
  const std::string refused = "the proxy 127.0.0.1:3129 refused the tunnel to localhost:443: ";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    bool tunnel;
    int code;
    std::string failure;
  } cases[] = {
      {"an interim answer first",
       [](const std::string&) {
         return "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n";
       },
       true, 0, ""},
      {"bare line feeds",
       [](const std::string&) {
         return "HTTP/1.0 200 Connection established\nProxy-agent: lab-gw\n\n";
       },
       true, 0, ""},
      {"an interim answer with bare line feeds",
       [](const std::string&) { return "HTTP/1.1 102 Processing\n\nHTTP/1.1 200 OK\r\n\r\n"; },
       true, 0, ""},
      {"escape sequences and a bell",
       [](const std::string&) {
         return "HTTP/1.1 403 Forbidden\x1b[2J\x07 by\tpolicy\x7f\r\n\r\n";
       },
       false, ERROR_CONNECT, refused + "403 Forbidden [2J by policy"},
      {"the request echoed", echo, false, ERROR_CONNECT,
       refused + "400 Bad Request: CONNECT localhost:443 HTTP/1.1 Host: localhost:443 [hidden]"},
      {"the password in the reason",
       [](const std::string&) { return "HTTP/1.1 407 pr0xy-s3cret is wrong\r\n\r\n"; }, false,
       ERROR_CONNECT, refused + "407 [hidden] is wrong"},
      {"the encoded credentials in the reason",
       [](const std::string&) {
         return "HTTP/1.1 407 bad token " + kEncodedCredentials + "\r\n\r\n";
       },
       false, ERROR_CONNECT, refused + "407 bad token [hidden]"},
      {"a long reason",
       [](const std::string&) { return "HTTP/1.1 502 " + std::string(200, 'x') + "\r\n\r\n"; },
       false, ERROR_CONNECT, refused + "502 " + std::string(96, 'x') + "..."},
      {"an interim answer, then a refusal",
       [](const std::string&) {
         return "HTTP/1.1 100 Continue\n\nHTTP/1.1 407 Proxy Authentication Required\n\n";
       },
       false, ERROR_CONNECT, refused + "407 Proxy Authentication Required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    ScriptedProxy proxy([&](const std::string& request) {
      return ScriptedProxy::Answer{c.answer(request), c.tunnel};
    });
    ASSERT_TRUE(setProxySetting(kCredentialsUrl));
    Day day = workingDay(peer);
    EXPECT_EQ(day.code, c.code);
    EXPECT_EQ(day.failure, c.failure);
    EXPECT_EQ(day.output.out + day.output.err, "");
    for (const std::string& secret : {std::string("s3cret"), kEncodedCredentials}) {
      EXPECT_EQ(day.failure.find(secret), std::string::npos);
    }
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n"
                                       "Proxy-Authorization: Basic " +
                                       kEncodedCredentials + "\r\n\r\n"});
    peer.waitForQuiet();
    EXPECT_EQ(peer.requests(), c.code == 0 ? kDirectDay : std::vector<std::string>{});
  }
}

// The day's requests with `authority` in their Host header.
std::vector<std::string> directDayFor(const std::string& authority) {
  std::vector<std::string> day = kDirectDay;
  for (std::string& request : day) {
    size_t at = request.find("\r\nHost: localhost\r\n");
    request.replace(at, 19, "\r\nHost: " + authority + "\r\n");
  }
  return day;
}

// An IPv6 service or proxy is named by its address in brackets; the Host
// header and the CONNECT request carry the brackets, the certificate is
// checked against the address.
// A proxy that looks into the tunnel may answer in the service's stead and
// echo what it was sent: the credentials, raw or as the Proxy-Authorization
// header carries them, are hidden in the failure that quotes the answer.
TEST_F(ProxyTest, AnAnswerThroughTheTunnelNeverShowsTheCredentials) {
  TinyProxy proxy({3128, {443}, "lab", "pr0xy-s3cret"});
  ASSERT_TRUE(setProxySetting("http://lab:pr0xy-s3cret@127.0.0.1:3128"));
  TestPeer peer;
  peer.script({loginOk(),
               http(500, "Proxy-Authorization: Basic " + kEncodedCredentials +
                             " (lab/pr0xy-s3cret) refused"),
               test::logoutOk()});
  int code = -1;
  std::string failure;
  test::Output output = test::captureOutput([&] {
    PrivateVexal session(kLogin, kPassword, &code, false);
    Text pending(session.GetPending(&code));
    failure = session.lastFailure();
  });
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_EQ(failure,
            "localhost:443 answered 500 Internal Server Error: Proxy-Authorization: Basic "
            "[hidden] (lab/[hidden]) refused");
  EXPECT_EQ(output.out + output.err, "");
}

TEST_F(ProxyTest, Ipv6AddressesInBrackets) {
  struct Case {
    const char* name;
    const char* serviceHost;
    test::Identity identity;
    const char* peerAddress;
    uint16_t peerPort;
    const char* proxyUrl;  // "": straight to the service
    std::string connect;   // the CONNECT request the proxy gets
    std::string authority;
  } cases[] = {
      {"direct, another port", "[::1]:8443", test::Identity::TestHosts, "::1", 8443, "", "", "[::1]:8443"},
      {"direct, port 443", "[::1]", test::Identity::TestHosts, "::1", 443, "", "", "[::1]"},
      {"a service literal through a proxy", "[::1]", test::Identity::TestHosts, "127.0.0.1", 443, "http://127.0.0.1:3129",
       "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n", "[::1]"},
      {"a proxy literal", "localhost", test::Identity::Localhost, "127.0.0.1", 443, "http://[::1]:3129",
       "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(c.identity, c.peerPort, c.peerAddress);
    std::unique_ptr<ScriptedProxy> proxy;
    if (*c.proxyUrl != '\0') {
      const bool onIpv6 = std::string(c.proxyUrl).find('[') != std::string::npos;
      proxy = std::make_unique<ScriptedProxy>(
          [](const std::string&) {
            return ScriptedProxy::Answer{"HTTP/1.1 200 Connection established\r\n\r\n", true};
          },
          onIpv6 ? "::1" : "127.0.0.1");
    }
    ASSERT_TRUE(setServiceHost(c.serviceHost));
    ASSERT_TRUE(setProxySetting(c.proxyUrl));
    Day day = workingDay(peer);
    ASSERT_TRUE(setServiceHost("localhost"));
    EXPECT_EQ(day.code, 0) << day.failure;
    EXPECT_EQ(day.pending, "<pending/>");
    EXPECT_EQ(day.output.out + day.output.err, "");
    peer.waitForQuiet();
    EXPECT_EQ(peer.requests(), directDayFor(c.authority));
    if (proxy) {
      EXPECT_EQ(proxy->requests(), std::vector<std::string>{c.connect});
    }
  }
}

class PoolThroughProxy : public test::PoolTest {
 protected:
  void TearDown() override {
    useEnvironmentProxy();
    test::PoolTest::TearDown();
  }
};

// The refill thread's sessions take the same way as the session they serve.
TEST_F(PoolThroughProxy, TheRefillGoesThroughTheProxyToo) {
  TestPeer peer;
  peer.handle([](const test::Received& r) {
    if (test::isLogin(r)) return loginOk();
    if (test::asksFor(r, 500)) {
      return http(200, test::freeOrdersAnswer(test::numbersFrom(2612160000, 4)));
    }
    return test::logoutOk();
  });
  TinyProxy proxy;
  ASSERT_TRUE(setProxySetting(proxy.url()));
  test::captureOutput([] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(test::waitForCycles(session, 1));
  });
  EXPECT_EQ(stored(), test::numbersFrom(2612160000, 4));
  // The session's own connection and the refill's temporary one.
  EXPECT_EQ(proxy.tunnels(), (std::vector<std::string>{"localhost:443", "localhost:443"}));
}

}  // namespace
}  // namespace tandrel
