#include "net/service_host.h"

#include <mutex>

#ifndef TANDREL_DEFAULT_SERVICE_HOST
#error "TANDREL_DEFAULT_SERVICE_HOST must be defined by the build"
#endif

namespace tandrel {
namespace {

std::mutex& hostMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& hostSetting() {
  static std::string host = TANDREL_DEFAULT_SERVICE_HOST;
  return host;
}

}  // namespace

std::string serviceHost() {
  std::lock_guard<std::mutex> lock(hostMutex());
  return hostSetting();
}

bool setServiceHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    // The host goes into request headers: a line break or blank would let it
    // add header lines of its own.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::lock_guard<std::mutex> lock(hostMutex());
  hostSetting() = host;
  return true;
}

}  // namespace tandrel
