// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// loginTo(): a session to a host of its own, which the process-wide service
// host setting neither gives nor takes. Sessions to two services opened at
// the same moment each reach their own, with their own password, and keep it
// for reconnect(), logout() and the pool's refill thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pool/pool_fixture.h"
#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"

namespace tandrel::test {
namespace {

const std::string kOther = "127.0.0.2:8443";  // TestHosts holds its address

std::string loginRequestTo(const std::string& host, const std::string& body) {
  return "POST /login.php HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length:" +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& host, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: PHPSESSID=" + kCookie +
         "\r\n\r\n";
}

Handler service(const std::string& pending) {
  return [pending](const Received& r) {
    if (isLogin(r)) return loginOk();
    if (r.bytes.rfind("GET /logout.php", 0) == 0) return logoutOk();
    return http(200, pending);
  };
}

TEST(LoginTo, RefusesAHostAsSetServiceHostDoesAndSendsNothing) {
  TestPeer usual;  // the process-wide host, which must not be reached either
  usual.handle(service("<usual/>"));
  const struct {
    const char* name;
    const char* host;
  } cases[] = {
      {"null", nullptr},           {"empty", ""},
      {"a blank", "lab host"},     {"a line break", "lab\r\nX: y"},
      {"port 0", "localhost:0"},   {"port 65536", "localhost:65536"},
      {"no name", ":8443"},        {"an open bracket", "[::1"},
      {"a second colon", "a:1:2"}, {"brackets around a name", "[localhost]:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int code = -1;
    Output output = captureOutput(
        [&] { EXPECT_EQ(::loginTo(c.host, "lab01", "secret", false, &code), nullptr); });
    EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(::setServiceHost(c.host), ERROR_INVALID_ARGUMENT);  // the same rule
  }
  int code = -1;
  EXPECT_EQ(::loginTo(kOther.c_str(), nullptr, "secret", false, &code), nullptr);
  EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(::loginTo(kOther.c_str(), "lab01", nullptr, true, &code), nullptr);
  EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(usual.connections(), 0);
}

TEST(LoginTo, KeepsItsHostForEveryCallWhileTheSettingPointsElsewhere) {
  TestPeer usual;
  usual.handle(service("<usual/>"));
  TestPeer other(Identity::TestHosts, 8443, "127.0.0.2");
  other.handle(service("<other/>"));

  int code = -1;
  VexalInterface* session = ::loginTo(kOther.c_str(), "lab01", "secret", false, &code);
  ASSERT_EQ(code, 0);
  // A session opened afterwards without a host of its own still goes where
  // the setting says: loginTo() did not change it.
  VexalInterface* plain = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  Text pending(GetPending(session, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pending.str(), "<other/>");
  Text usualPending(GetPending(plain, &code));
  EXPECT_EQ(usualPending.str(), "<usual/>");
  EXPECT_EQ(reconnect(session, &code), 0);
  logout(session);
  logout(plain);

  other.waitForQuiet();
  const std::string form = "login=lab01&password=secret";
  EXPECT_EQ(other.requests(),
            (std::vector<std::string>{loginRequestTo(kOther, form),
                                      get(kOther, "/plugins/index.php?act=pending"),
                                      loginRequestTo(kOther, form), get(kOther, "/logout.php")}));
  EXPECT_EQ(other.serverNames(), (std::vector<std::string>{"", ""}));  // an address: no SNI
  usual.waitForQuiet();
  EXPECT_EQ(usual.requests(),
            (std::vector<std::string>{loginRequest(), getRequest("/plugins/index.php?act=pending"),
                                      kLogoutRequest}));
}

// Two threads open sessions to two services at the same moment, again and
// again, while a third keeps changing the process-wide setting: every login,
// with its password, reaches the service it was meant for.
TEST(LoginTo, SessionsToTwoHostsOpenedAtOnceEachReachTheirOwn) {
  struct Service {
    std::string host;
    std::string account;
    std::unique_ptr<TestPeer> peer;
    std::atomic<int> strangers{0};  // logins meant for the other service
  };
  Service services[2];
  services[0].host = "localhost:8444";
  services[0].account = "north";
  services[0].peer = std::make_unique<TestPeer>(Identity::Localhost, 8444);
  services[1].host = kOther;
  services[1].account = "south";
  services[1].peer = std::make_unique<TestPeer>(Identity::TestHosts, 8443, "127.0.0.2");
  for (Service& s : services) {
    s.peer->handle([&s](const Received& r) {
      if (!isLogin(r)) return logoutOk();
      if (r.bytes.find("Host: " + s.host + "\r\n") == std::string::npos ||
          r.bytes.find("login=" + s.account + "&password=pw" + s.account) == std::string::npos) {
        ++s.strangers;
      }
      return loginOk();
    });
  }
  constexpr int kRounds = 30;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done; ++i) ::setServiceHost(i % 2 ? "localhost:8444" : "127.0.0.2:8443");
  });
  int failures[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i) {
      openers.emplace_back([&, i] {
        const Service& s = services[i];
        int code = -1;
        VexalInterface* session =
            ::loginTo(s.host.c_str(), s.account.c_str(), ("pw" + s.account).c_str(), false, &code);
        if (code != 0) ++failures[i];
        logout(session);
      });
    }
    for (std::thread& t : openers) t.join();
  }
  done = true;
  changer.join();
  ::setServiceHost("localhost");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(services[i].host);
    EXPECT_EQ(failures[i], 0);
    EXPECT_EQ(services[i].strangers, 0);
    EXPECT_EQ(services[i].peer->received().size(), 2u * kRounds);  // login and logout each
  }
}

// A pool session's refill thread asks the session's own host, and its
// numbers are kept for that host, in the folder ::setPoolFolder() named.
TEST(LoginTo, ThePoolRefillsFromTheSessionsOwnHost) {
  TestPeer usual;
  usual.handle(service("<usual/>"));
  TestPeer other(Identity::TestHosts, 8443, "127.0.0.2");
  IssuingService issuing({{"lab01", 2612160000}});
  other.handle(issuing.handler());
  TempDir folder("/dev/shm");
  ASSERT_EQ(::setPoolFolder(folder.path().c_str()), 0);

  int code = -1;
  VexalInterface* session = nullptr;
  captureOutput([&] { session = ::loginTo(kOther.c_str(), "lab01", "secret", true, &code); });
  ASSERT_EQ(code, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (issuing.asked(500) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(issuing.asked(500), 1);
  captureOutput([&] { logout(session); });
  ::setPoolFolder(nullptr);

  // Stored for the account and the host it came from, and nowhere else.
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((folder.path() + "/orders.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
      SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select account, host, count(*) from orders group by 1, 2", -1,
                               &select, nullptr),
            SQLITE_OK);
  std::vector<std::string> groups;
  while (sqlite3_step(select) == SQLITE_ROW) {
    groups.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) +
                     " " + reinterpret_cast<const char*>(sqlite3_column_text(select, 1)) + " " +
                     std::to_string(sqlite3_column_int(select, 2)));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  EXPECT_EQ(groups, (std::vector<std::string>{"lab01 " + kOther + " 500"}));
  EXPECT_EQ(usual.connections(), 0);
  EXPECT_FALSE(std::filesystem::exists("orders.db"));
}

}  // namespace
}  // namespace tandrel::test
