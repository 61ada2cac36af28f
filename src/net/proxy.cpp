// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/proxy.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "net/service_host.h"

namespace tandrel {
namespace {

std::mutex settingMutex;
// Unset: the environment decides. Set: the caller's choice, which may be none.
std::optional<std::optional<Proxy>> setting;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool percentDecode(const std::string& text, std::string* decoded) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *decoded = std::move(out);
  return true;
}

// The first of the environment variables that is set and not empty.
std::string fromEnvironment(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

std::string Proxy::display() const { return hostAndPort(host, port); }

bool parseProxyUrl(const std::string& url, bool schemeOptional, Proxy* proxy) {
  for (unsigned char c : url) {
    // The proxy's name goes into no request line, but a blank or control
    // character has no place in a URL either.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::string rest = url;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    if (lowered(rest.substr(0, scheme)) != "http") return false;
    rest.erase(0, scheme + 3);
  } else if (!schemeOptional) {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos) return false;

  Proxy parsed;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string credentials = rest.substr(0, at);
    rest.erase(0, at + 1);
    size_t colon = credentials.find(':');
    if (!percentDecode(credentials.substr(0, colon), &parsed.user)) return false;
    if (colon != std::string::npos &&
        !percentDecode(credentials.substr(colon + 1), &parsed.password)) {
      return false;
    }
  }
  if (!parseHostAndPort(rest, &parsed.host, &parsed.port)) return false;
  *proxy = std::move(parsed);
  return true;
}

bool bypassesProxy(const std::string& host, const std::string& noProxy) {
  const std::string name = lowered(host);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry = noProxy.substr(start, comma - start);
    start = comma + 1;
    size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry = lowered(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    // A domain suffix matches at a label boundary only: "example.org" covers
    // "lab.example.org", not "badexample.org".
    size_t cut = name.size() - entry.size();
    if (name.size() > entry.size() && name.compare(cut, entry.size(), entry) == 0 &&
        name[cut - 1] == '.') {
      return true;
    }
  }
  return false;
}

void useEnvironmentProxy() {
  std::lock_guard<std::mutex> lock(settingMutex);
  setting.reset();
}

bool setProxySetting(const std::string& url) {
  std::optional<Proxy> chosen;
  if (!url.empty()) {
    Proxy proxy;
    if (!parseProxyUrl(url, false, &proxy)) return false;
    chosen = std::move(proxy);
  }
  std::lock_guard<std::mutex> lock(settingMutex);
  setting = std::move(chosen);
  return true;
}

ProxyRoute proxyRouteFor(const std::string& serviceHost) {
  {
    std::lock_guard<std::mutex> lock(settingMutex);
    if (setting) return ProxyRoute{*setting, ""};
  }
  std::string url = fromEnvironment("https_proxy", "HTTPS_PROXY");
  if (url.empty() || bypassesProxy(serviceHost, fromEnvironment("no_proxy", "NO_PROXY"))) {
    return ProxyRoute{};
  }
  Proxy proxy;
  if (!parseProxyUrl(url, true, &proxy)) {
    // The URL itself may hold a password: it is not quoted.
    return ProxyRoute{std::nullopt,
                      "the https_proxy setting is not an http:// proxy URL this library can use"};
  }
  return ProxyRoute{std::move(proxy), ""};
}

}  // namespace tandrel
