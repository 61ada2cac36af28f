// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Debian's nginx in front of a service that is down: it answers the login
// itself, with 502 when the service behind it refuses connections and with
// its 503 maintenance page. Neither is a wrong password: the login gives
// ERROR_COMMUNICATION and names the status. nginx runs inside this test
// process's private network namespace on 127.0.0.1 with the throwaway
// authority's certificate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

const char* const kNginx = "/usr/sbin/nginx";

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// nginx for one test, in the foreground; ended with SIGTERM and waited for.
class Nginx {
 public:
  Nginx(const std::string& dir, const std::string& config) {
    const std::string file = dir + "/nginx.conf";
    std::ofstream(file) << config;
    std::vector<std::string> argv = {kNginx, "-p", dir, "-c", file, "-e", dir + "/error.log"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string out = dir + "/nginx.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // nginx writes its pid file once it listens (at most 20 s).
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      if (fileText(dir + "/nginx.pid").find('\n') != std::string::npos) {
        listening_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

// On 443 a reverse proxy to a service that is not running (nothing listens
// on port 9); on 8443 the maintenance page of a service taken down.
std::string frontConfig(const std::string& dir) {
  std::string tls = "    ssl_certificate " + pki().certFile(Identity::Localhost) +
                    ";\n    ssl_certificate_key " + pki().keyFile(Identity::Localhost) + ";\n";
  std::string config =
      "user root root;\ndaemon off;\nmaster_process off;\nworker_processes 1;\n"
      "pid " +
      dir + "/nginx.pid;\nerror_log " + dir +
      "/error.log info;\n"
      "events { worker_connections 16; }\nhttp {\n  access_log off;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config += "  " + std::string(temp) + "_temp_path " + dir + "/" + temp + ";\n";
  }
  return config + "  server {\n    listen 127.0.0.1:443 ssl;\n    server_name localhost;\n" + tls +
         "    location / { proxy_pass http://127.0.0.1:9; }\n  }\n"
         "  server {\n    listen 127.0.0.1:8443 ssl;\n    server_name localhost;\n" +
         tls + "    location / { return 503; }\n  }\n}\n";
}

TEST(FrontServer, AnOutageBehindNginxIsNoWrongPassword) {
  if (access(kNginx, X_OK) != 0) {
    GTEST_SKIP() << kNginx << " is not installed (scripts/install-deps.sh installs nginx-light)";
  }
  TempDir dir;
  Nginx nginx(dir.path(), frontConfig(dir.path()));
  ASSERT_TRUE(nginx.listening()) << fileText(dir.path() + "/error.log")
                                 << fileText(dir.path() + "/nginx.out");
  struct Case {
    const char* host;
    std::string failure;
  } cases[] = {
      {"localhost",
       "the service at localhost:443 could not be reached: the login was answered with 502 Bad "
       "Gateway, a failure of the service or of a server in front of it"},
      {"localhost:8443",
       "the service at localhost:8443 could not be reached: the login was answered with 503 "
       "Service Temporarily Unavailable, a failure of the service or of a server in front of it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_EQ(setServiceHost(c.host), 0);
    int code = -1;
    VexalInterface* session = login("lab01", "secret", &code);
    EXPECT_EQ(code, ERROR_COMMUNICATION);
    char* failure = GetLastFailure(session);
    EXPECT_EQ(std::string(failure != nullptr ? failure : "<null>"), c.failure);
    FreeString(failure);
    logout(session);
  }
  setServiceHost("localhost");
}

}  // namespace
}  // namespace tandrel::test
