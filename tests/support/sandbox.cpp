// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "pki.h"

namespace {

bool fail(const std::string& step) {
  std::fprintf(stderr,
               "test setup: %s failed: %s\n"
               "(the tests need unprivileged user and network namespaces)\n",
               step.c_str(), std::strerror(errno));
  return false;
}

bool writeFile(const char* path, const std::string& content) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("open ") + path);
  const ssize_t n = write(fd, content.data(), content.size());
  const int saved = errno;
  close(fd);
  errno = saved;
  if (n != static_cast<ssize_t>(content.size())) return fail(std::string("write ") + path);
  return true;
}

bool enterPrivateNetwork() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return fail("unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS)");
  }
  // Map ourselves to root inside the namespace: that grants the capabilities
  // to configure the namespace's interfaces and bind port 443.
  if (!writeFile("/proc/self/setgroups", "deny") ||
      !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return false;
  }

  // A fresh network namespace has loopback, but it is down.
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return fail("socket for loopback setup");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = true;
  if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
    ok = fail("SIOCGIFFLAGS on lo");
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) ok = fail("SIOCSIFFLAGS IFF_UP on lo");
  }
  close(sock);
  return ok;
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tandrel-pki-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp " + pattern);
    return "";
  }
  return pattern;
}

// Test host names of our own, seen by this process and its children only:
// localhost and Sandbox::kHostEntries, bind-mounted over /etc/hosts inside
// the private mount namespace. The machine's own entries are left out, so
// that "localhost" means 127.0.0.1 alone wherever the tests run (many
// systems also give it ::1, which the library would try as well).
bool installHostNames(const std::string& dir) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("making the mount namespace private");
  }
  std::string hosts = "127.0.0.1 localhost\n";
  hosts += tandrel::test::Sandbox::kHostEntries;
  const std::string path = dir + "/hosts";
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return fail("creating " + path);
  const bool written = std::fwrite(hosts.data(), 1, hosts.size(), out) == hosts.size();
  if (std::fclose(out) != 0 || !written) return fail("writing " + path);
  if (mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return fail("bind-mounting " + path + " over /etc/hosts");
  }
  return true;
}

}  // namespace

namespace tandrel::test {

const char* const Sandbox::kHostEntries =
    "127.0.0.1 two-addresses.test\n"
    "127.0.0.2 two-addresses.test\n"
    "::1 six-only.test\n";

const char* const Sandbox::kInsideVariable = "TANDREL_TEST_IN_SANDBOX";

Sandbox::~Sandbox() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool Sandbox::enter() {
  // A child process started from inside the sandbox is already in it and
  // inherits SSL_CERT_FILE: it must stay in its parent's network.
  if (std::getenv(kInsideVariable) != nullptr) return true;
  if (!enterPrivateNetwork()) return false;
  dir_ = makeTempDir();
  if (dir_.empty() || !installHostNames(dir_)) return false;
  try {
    installPki(Pki::create(dir_));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test setup: %s\n", e.what());
    return false;
  }
  setenv("SSL_CERT_FILE", pki().caFile.c_str(), 1);
  setenv(kInsideVariable, "1", 1);
  return true;
}

}  // namespace tandrel::test
