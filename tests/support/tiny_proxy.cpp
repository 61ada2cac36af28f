// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "tiny_proxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "loopback.h"

namespace tandrel::test {

// Runs a tinyproxy child process for tests. The constructor writes a config file into a fresh
// temporary directory, forks, execs tinyproxy on that config, then polls up to 500 times, 10 ms
// apart, until the port accepts connections, throwing if the child exits first or never listens.
// The destructor sends SIGTERM, reaps the child and deletes the directory. tunnels() reads the
// proxy's log from that directory and returns each CONNECT target in log order.
TinyProxy::TinyProxy(Options options) : options_(std::move(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-proxy-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TinyProxy: mkdtemp");
  dir_ = pattern;
  std::ofstream config(dir_ + "/tinyproxy.conf");
  config << "Port " << options_.port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
         << "LogFile \"" << dir_ << "/tinyproxy.log\"\nLogLevel Connect\nAllow 127.0.0.1\n";
  for (uint16_t port : options_.connectPorts) config << "ConnectPort " << port << "\n";
  if (!options_.user.empty()) {
    config << "BasicAuth " << options_.user << " " << options_.password << "\n";
  }
  config.close();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("TinyProxy: fork");
  if (pid_ == 0) {
    // Its own chatter stays out of what the tests capture.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::string path = dir_ + "/tinyproxy.conf";
    execlp("tinyproxy", "tinyproxy", "-d", "-c", path.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp fails, for example when tinyproxy is not on PATH; the parent's
    // WNOHANG waitpid then sees the child gone and throws.
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    if (acceptsConnections(options_.port)) return;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("TinyProxy: tinyproxy ended at once (is it installed?)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("TinyProxy: tinyproxy does not listen");
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Blocks until the child has ended, so the log and config are not removed while it still runs.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

std::string TinyProxy::url() const { return "http://127.0.0.1:" + std::to_string(options_.port); }

std::vector<std::string> TinyProxy::tunnels() const {
  // "CONNECT ... Request (file descriptor 5): CONNECT localhost:443 HTTP/1.1"
  std::ifstream log(dir_ + "/tinyproxy.log");
  std::vector<std::string> targets;
  std::string line;
  const std::string marker = "): CONNECT ";
  while (std::getline(log, line)) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string target = line.substr(at + marker.size());
    // Keeps the text up to the first space, so "localhost:443 HTTP/1.1" gives "localhost:443";
    // with no space, find returns npos and the whole rest of the line is kept.
    targets.push_back(target.substr(0, target.find(' ')));
  }
  return targets;
}

}  // namespace tandrel::test
