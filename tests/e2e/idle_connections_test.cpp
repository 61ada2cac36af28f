// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Sessions that pause for longer than real servers keep an idle connection
// open: a whole working day against the substitute service with a keep-alive
// of one second, and a session against Debian's nginx with a keep-alive of
// two seconds. Every call succeeds on the connection that replaced the one
// the server closed, with the same cookie; the servers run inside this test
// process's private network namespace on 127.0.0.1:443 with the throwaway
// authority's certificate. And a session against Debian's Apache httpd, which
// announces its keep-alive of three seconds: a call near its end goes on a
// new connection rather than meet the close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pki.h"
#include "tandrel.h"
#include "temp_files.h"

extern char** environ;

namespace tandrel::test {
namespace {

// A server run for one test: started with its output in a file, ended with
// SIGTERM and waited for.
class Server {
 public:
  Server(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Waits (at most 20 s) until `path` holds `text`.
bool waitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (fileText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// TCP connections this network namespace has opened as a client so far
// (the kernel's ActiveOpens counter, which only this process feeds).
long connectionsOpened() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "ActiveOpens") return std::stol(value);
    }
  }
  return -1;
}

void pause(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// The caller's view of one call: its code and the session's failure text.
struct Checked {
  int code;
  std::string text;
  std::string failure;
};

Checked checked(VexalInterface* session, char* text, int code) {
  Checked c{code, text ? text : "<null>", ""};
  FreeString(text);
  char* failure = GetLastFailure(session);
  c.failure = failure ? failure : "";
  FreeString(failure);
  return c;
}

std::string order(const std::string& number, const std::string& action, const std::string& tests) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n  <order orderno=\"" + number +
         "\" action=\"" + action +
         "\">\n    <patient id=\"P-1042\" name=\"Jane Doe\" birthdate=\"1984-03-07\" "
         "sex=\"F\"/>\n" +
         tests + "  </order>\n</request>\n";
}

TEST(IdleConnections, AWorkingDayWithPausesLongerThanTheServiceKeepsConnections) {
  TempDir dir;
  const std::string db = dir.path() + "/service.db";
  const std::string log = dir.path() + "/service.log";
  const std::string reports = dir.path() + "/reports/";
  std::filesystem::create_directory(reports);
  std::string add = std::string("printf 'day-password\\n' | ") + TANDREL_LAB_SERVICE + " --db " +
                    db + " --add-account lab01 >/dev/null";
  ASSERT_EQ(std::system(add.c_str()), 0);
  Server service({TANDREL_LAB_SERVICE, "--cert", pki().certFile(Identity::Localhost), "--key",
                  pki().keyFile(Identity::Localhost), "--db", db, "--data", TANDREL_SERVICE_DATA,
                  "--keep-alive", "1"},
                 log);
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(waitForText(log, "listening on")) << fileText(log);

  setServiceHost("localhost");
  const long opensBefore = connectionsOpened();
  int code = -1;
  VexalInterface* session = login("lab01", "day-password", &code);
  ASSERT_EQ(code, 0);
  // Each call comes after a pause twice as long as the service keeps an idle
  // connection open.
  std::vector<std::pair<std::string, Checked>> day;
  auto call = [&](const std::string& name, auto&& run) {
    pause(2);
    day.emplace_back(name, run());
  };
  call("tests catalogue",
       [&] { return checked(session, session->GetDictionary("tests", &code), code); });
  call("consumables",
       [&] { return checked(session, session->GetDictionaryConsumables(&code), code); });
  call("next order number", [&] { return checked(session, session->GetNextOrder(&code), code); });
  const std::string number = day.back().second.text;
  ASSERT_EQ(number.size(), 10u) << number;
  const std::string glu = "    <test code=\"GLU\"/>\n";
  call("create", [&] {
    return checked(session, session->CreateOrder(order(number, "add", glu).c_str(), &code), code);
  });
  call("edit", [&] {
    std::string tests = glu + "    <test code=\"CRP\"/>\n";
    return checked(session, session->EditOrder(order(number, "edit", tests).c_str(), &code), code);
  });
  call("pending", [&] { return checked(session, session->GetPending(&code), code); });
  call("results",
       [&] { return checked(session, session->GetResults(number.c_str(), &code), code); });
  call("today's orders", [&] {
    time32 now = static_cast<time32>(std::time(nullptr));
    return checked(session, session->GetOrders(now, now, &code), code);
  });
  call("client information", [&] {
    code = session->SendClientInfo("2026.12", "2026-12-16 10:00");
    return checked(session, nullptr, code);
  });
  call("report", [&] {
    code = session->GetPrintResultQuiet(number.c_str(), reports.c_str());
    return checked(session, nullptr, code);
  });
  call("all reports", [&] {
    std::vector<std::string> names =
        session->GetPrintResultAll(number.c_str(), reports.c_str(), &code);
    return checked(session, nullptr, names.empty() ? -1 : code);
  });
  call("delete",
       [&] { return checked(session, session->DeleteOrder(number.c_str(), &code), code); });
  for (const auto& [name, result] : day) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.failure, "");
  }
  EXPECT_NE(day[0].second.text.find("GLU"), std::string::npos);
  EXPECT_NE(day[5].second.text.find(number), std::string::npos);
  EXPECT_NE(day[6].second.text.find("CRP"), std::string::npos);
  pause(2);
  logout(session);
  // The login's connection, then a new one for every call after a pause
  // (the logout's included): the service did close each idle connection.
  EXPECT_EQ(connectionsOpened() - opensBefore, 1 + static_cast<long>(day.size()) + 1);
  // One login for the whole day.
  std::string served = fileText(log);
  size_t logins = 0;
  for (size_t at = served.find("POST /login.php"); at != std::string::npos;
       at = served.find("POST /login.php", at + 1)) {
    ++logins;
  }
  EXPECT_EQ(logins, 1u) << served;
}

const char* const kNginx = "/usr/sbin/nginx";

// nginx answering by itself: a login that sets the cookie, and a small text
// for every other request. Each request is logged with the number of the
// connection it came on, whether that connection resumed a TLS session ("r")
// or not ("."), and the cookie it carried.
std::string nginxConfig(const std::string& dir) {
  return "user root root;\n"  // the namespace's own root: nginx then changes no user
         "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         "pid " +
         dir + "/nginx.pid;\nerror_log " + dir +
         "/error.log info;\n"
         "events { worker_connections 16; }\n"
         "http {\n"
         "  log_format day '$connection $ssl_session_reused $request $http_cookie';\n"
         "  access_log " +
         dir +
         "/access.log day;\n"
         "  client_body_temp_path " +
         dir + "/body;\n  proxy_temp_path " + dir +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         dir +
         "/scgi;\n"
         "  keepalive_timeout 2s;\n"
         "  server {\n"
         "    listen 127.0.0.1:443 ssl;\n    server_name localhost;\n"
         "    ssl_certificate " +
         pki().certFile(Identity::Localhost) +
         ";\n"
         "    ssl_certificate_key " +
         pki().keyFile(Identity::Localhost) +
         ";\n"
         "    location = /login.php {\n"
         "      add_header Set-Cookie \"PHPSESSID=0123456789abcdefghijklmnopqrstuv; path=/\";\n"
         "      return 302 /;\n    }\n"
         "    location / { default_type text/xml; return 200 \"<answer/>\"; }\n"
         "  }\n}\n";
}

TEST(IdleConnections, NginxClosingIdleConnectionsNeverFailsACall) {
  if (access(kNginx, X_OK) != 0) {
    GTEST_SKIP() << kNginx << " is not installed (scripts/install-deps.sh installs nginx-light)";
  }
  TempDir dir;
  const std::string config = dir.path() + "/nginx.conf";
  std::ofstream(config) << nginxConfig(dir.path());
  const std::string log = dir.path() + "/nginx.out";
  Server nginx({kNginx, "-p", dir.path(), "-c", config, "-e", dir.path() + "/error.log"}, log);
  ASSERT_TRUE(nginx.started());
  // nginx writes its pid file once it listens.
  ASSERT_TRUE(waitForText(dir.path() + "/nginx.pid", "\n"))
      << fileText(dir.path() + "/error.log") << fileText(log);

  setServiceHost("localhost");
  const long opensBefore = connectionsOpened();
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  std::vector<Checked> calls;
  pause(3);
  calls.push_back(checked(session, session->GetPending(&code), code));
  pause(3);
  calls.push_back(checked(session, session->GetResults("2612160001", &code), code));
  pause(3);
  calls.push_back(checked(session, session->CreateOrder("<order/>", &code), code));
  calls.push_back(checked(session, session->GetPending(&code), code));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].code, 0);
    EXPECT_EQ(calls[i].text, "<answer/>");
    EXPECT_EQ(calls[i].failure, "");
  }
  logout(session);
  EXPECT_EQ(connectionsOpened() - opensBefore, 4);
  // nginx saw each call once, on a new connection after each pause that
  // resumed the session's TLS session, with the login's cookie.
  std::string cookie = "PHPSESSID=0123456789abcdefghijklmnopqrstuv";
  EXPECT_TRUE(waitForText(dir.path() + "/access.log", "/logout.php"));
  EXPECT_EQ(fileText(dir.path() + "/access.log"),
            "1 . POST /login.php HTTP/1.1 -\n"
            "2 r GET /plugins/index.php?act=pending HTTP/1.1 " +
                cookie + "\n" + "3 r POST /plugins/index.php?act=request-result HTTP/1.1 " +
                cookie + "\n" + "4 r POST /plugins/index.php?act=request-add HTTP/1.1 " + cookie +
                "\n" + "4 r GET /plugins/index.php?act=pending HTTP/1.1 " + cookie + "\n" +
                "4 r GET /logout.php HTTP/1.1 " + cookie + "\n");
}

const char* const kApache = "/usr/sbin/apache2";
const char* const kUnshare = "/usr/bin/unshare";

// Apache httpd with a keep-alive of three seconds, answering through two
// small CGI scripts: the login with a redirection that sets the cookie, every
// other request with a small text. Each request is logged with the number of
// requests its connection had carried before it (0: a new connection) and
// the cookie it carried.
//
// Apache announces its keep-alive (Keep-Alive: timeout=3, max=100) to
// clients that ask for one with `Connection: keep-alive`, as browsers do;
// the library's requests, HTTP/1.1, need not and do not. The request header
// is set on arrival, so that Apache answers them as it answers a browser.
std::string apacheConfig(const std::string& dir) {
  const std::string modules = "/usr/lib/apache2/modules/";
  std::string config = "ServerRoot " + dir + "\nServerName localhost\n";
  for (const char* module : {"mpm_prefork", "authz_core", "alias", "cgi", "headers", "ssl"}) {
    config +=
        std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
  }
  return config + "PidFile " + dir + "/httpd.pid\nErrorLog " + dir +
         "/error.log\nMutex file:" + dir +
         "\n"
         "Listen 127.0.0.1:8443\n"
         "KeepAlive On\nKeepAliveTimeout 3\nMaxKeepAliveRequests 100\n"
         "LogFormat \"%k %{SSL_SESSION_RESUMED}x %r %{Cookie}i\" day\nCustomLog " +
         dir +
         "/access.log day\n"
         "RequestHeader set Connection keep-alive early\n"
         "SSLEngine on\nSSLCertificateFile " +
         pki().certFile(Identity::Localhost) + "\nSSLCertificateKeyFile " +
         pki().keyFile(Identity::Localhost) + "\nScriptAliasMatch ^/login\\.php$ " + dir +
         "/login.cgi\nScriptAliasMatch ^/ " + dir + "/answer.cgi\n<Directory " + dir +
         ">\n  Require all granted\n</Directory>\n";
}

void writeScript(const std::string& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text;
  chmod(path.c_str(), 0755);
}

TEST(IdleConnections, ApacheAnnouncingItsKeepAliveNeverGetsARequestAsItCloses) {
  if (access(kApache, X_OK) != 0 || access(kUnshare, X_OK) != 0) {
    GTEST_SKIP() << kApache << " or " << kUnshare
                 << " is missing (scripts/install-deps.sh installs apache2 and util-linux)";
  }
  TempDir dir;
  const std::string config = dir.path() + "/httpd.conf";
  std::ofstream(config) << apacheConfig(dir.path());
  writeScript(dir.path() + "/login.cgi",
              "printf 'Status: 302 Found\\r\\nLocation: /\\r\\nSet-Cookie: "
              "PHPSESSID=0123456789abcdefghijklmnopqrstuv; path=/\\r\\n\\r\\n'\n");
  writeScript(dir.path() + "/answer.cgi",
              "cat >/dev/null\nprintf 'Content-Type: text/xml\\r\\n\\r\\n<answer/>'\n");
  const std::string log = dir.path() + "/httpd.out";
  // Apache refuses to serve as root, and in this namespace only root exists:
  // it runs as an ordinary user of a namespace of its own (its files, made
  // by this process, are that user's), in a single process.
  Server apache({kUnshare, "--map-user=33", "--map-group=33", kApache, "-X", "-f", config}, log);
  ASSERT_TRUE(apache.started());
  ASSERT_TRUE(waitForText(dir.path() + "/httpd.pid", "\n"))
      << fileText(dir.path() + "/error.log") << fileText(log);

  ASSERT_EQ(setServiceHost("localhost:8443"), 0);
  const long opensBefore = connectionsOpened();
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  std::vector<Checked> calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  calls.push_back(checked(session, session->GetPending(&code), code));
  // Half a second before Apache would close the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  calls.push_back(checked(session, session->CreateOrder("<order/>", &code), code));
  calls.push_back(checked(session, session->GetPending(&code), code));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].code, 0);
    EXPECT_EQ(calls[i].text, "<answer/>");
    EXPECT_EQ(calls[i].failure, "");
  }
  logout(session);
  setServiceHost("localhost");
  EXPECT_EQ(connectionsOpened() - opensBefore, 2);
  // The first connection carried the login and the call after the short
  // pause and nothing after the long one; the order went on a new
  // connection, which resumed the first one's TLS session, with the login's
  // cookie.
  std::string cookie = "PHPSESSID=0123456789abcdefghijklmnopqrstuv";
  EXPECT_TRUE(waitForText(dir.path() + "/access.log", "/logout.php"));
  EXPECT_EQ(fileText(dir.path() + "/access.log"),
            "0 Initial POST /login.php HTTP/1.1 -\n"
            "1 Initial GET /plugins/index.php?act=pending HTTP/1.1 " +
                cookie + "\n" + "0 Resumed POST /plugins/index.php?act=request-add HTTP/1.1 " +
                cookie + "\n" + "1 Resumed GET /plugins/index.php?act=pending HTTP/1.1 " + cookie +
                "\n" + "2 Resumed GET /logout.php HTTP/1.1 " + cookie + "\n");
}

}  // namespace
}  // namespace tandrel::test
