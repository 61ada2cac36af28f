// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Shared pieces of the tests that talk to the scripted peer as a logged-in
// session: the cookie the peer hands out, its login and logout answers, and
// the exact request texts the library is expected to send.
#ifndef TANDREL_TESTS_SESSION_FIXTURE_H_
#define TANDREL_TESTS_SESSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "tandrel.h"
#include "test_peer.h"

namespace tandrel::test {

inline const std::string kHost = "localhost";
inline const std::string kCookie = "0123456789abcdefghijklmnopqrstuv";
inline const std::string kLogin = "lab01";
inline const std::string kPassword = "secret";

inline Reply loginOk(const std::string& cookie = kCookie) {
  return http(302, "", {{"Location", "/"}, {"Set-Cookie", "PHPSESSID=" + cookie + "; path=/"}});
}

inline Reply logoutOk() { return http(200, "<html>bye</html>", {{"Content-Type", "text/html"}}); }

inline std::string loginRequest(const std::string& body = "login=lab01&password=secret") {
  return "POST /login.php HTTP/1.1\r\nHost: " + kHost +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length:" +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string getRequest(const std::string& target, const std::string& cookie = kCookie) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + kHost + "\r\nCookie: PHPSESSID=" + cookie +
         "\r\n\r\n";
}

inline std::string postRequest(const std::string& target, const std::string& body,
                               const std::string& cookie = kCookie) {
  return "POST " + target + " HTTP/1.1\r\nHost: " + kHost + "\r\nCookie: PHPSESSID=" + cookie +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline const std::string kLogoutRequest = getRequest("/logout.php");

// The line CreateOrder writes to standard error: its request up to the
// cookie's name, never the cookie itself.
inline const std::string kCreateOrderLine =
    "POST /plugins/index.php?act=request-add HTTP/1.1\r\nHost: " + kHost +
    "\r\nCookie: PHPSESSID=\n";

// A text returned by the library, released with free() like FreeString does.
struct Text {
  char* p;
  explicit Text(char* text) : p(text) {}
  ~Text() { free(p); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  bool null() const { return p == nullptr; }
  std::string str() const { return p ? std::string(p) : std::string("<null>"); }
};

// A session implemented by the caller, as the public header allows: every
// operation does nothing and fails, so that a test overrides only those it
// is about.
class CallerSession : public VexalInterface {
 public:
  char* GetDictionary(const char*, int*) override { return nullptr; }
  char* GetDictionaryConsumables(int*) override { return nullptr; }
  char* GetFreeOrders(int, int*) override { return nullptr; }
  char* CreateOrder(const char*, int*) override { return nullptr; }
  char* CreateOrderConsumables(const char*, int*) override { return nullptr; }
  char* EditOrder(const char*, int*) override { return nullptr; }
  char* DeleteOrder(const char*, int*) override { return nullptr; }
  char* GetResults(const char*, int*) override { return nullptr; }
  char* GetPending(int*) override { return nullptr; }
  int GetPrintResult(const char*, const char*) override { return 0; }
  int GetPrintResultQuiet(const char*, const char*) override { return 0; }
  std::vector<std::string> GetPrintResultAll(const char*, const char*, int*) override {
    return {};
  }
  int SendClientInfo(const std::string&, const std::string&) override { return 0; }
  char* GetOrders(time32, time32, int*) override { return nullptr; }
  char* GetPlaceholder(int, int*) override { return nullptr; }
  int reconnect(int*) override { return 0; }
  void logout() override {}
  char* GetNextOrder(int*) override { return nullptr; }
  void ReleaseString(char* text) override { free(text); }
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SESSION_FIXTURE_H_
