#include "net/service_host.h"

#include <mutex>

#ifndef TANDREL_DEFAULT_SERVICE_HOST
#error "TANDREL_DEFAULT_SERVICE_HOST must be defined by the build"
#endif

namespace tandrel {
namespace {

std::mutex& settingMutex() {
  static std::mutex mutex;
  return mutex;
}

ServiceAddress& setting() {
  static ServiceAddress address = [] {
    ServiceAddress parsed{TANDREL_DEFAULT_SERVICE_HOST, kDefaultServicePort};
    parseServiceAddress(TANDREL_DEFAULT_SERVICE_HOST, &parsed);
    return parsed;
  }();
  return address;
}


}  // namespace

bool parsePort(const std::string& digits, uint16_t* port) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::string ServiceAddress::authority() const {
  return port == kDefaultServicePort ? host : display();
}

std::string ServiceAddress::display() const { return host + ":" + std::to_string(port); }

bool parseServiceAddress(const std::string& text, ServiceAddress* address) {
  for (unsigned char c : text) {
    // The host goes into request headers: a line break or blank would let it
    // add header lines of its own.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  size_t colon = text.find(':');
  ServiceAddress parsed{text.substr(0, colon), kDefaultServicePort};
  if (parsed.host.empty()) return false;
  if (colon != std::string::npos && !parsePort(text.substr(colon + 1), &parsed.port)) {
    return false;
  }
  *address = std::move(parsed);
  return true;
}

ServiceAddress serviceAddress() {
  std::lock_guard<std::mutex> lock(settingMutex());
  return setting();
}

bool setServiceHost(const std::string& hostAndPort) {
  ServiceAddress parsed;
  if (!parseServiceAddress(hostAndPort, &parsed)) return false;
  std::lock_guard<std::mutex> lock(settingMutex());
  setting() = std::move(parsed);
  return true;
}

}  // namespace tandrel
