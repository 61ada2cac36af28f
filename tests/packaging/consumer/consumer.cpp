// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A laboratory program in miniature, built against an installed libTandrel.
// It needs no service: it links every exported function, sets the service
// host, releases a null text and checks the result codes a caller compiles
// in. It prints the path of the libTandrel it runs with, so that the test can
// tell the installed copy from the one in the build tree.
#include <dlfcn.h>
#include <tandrel.h>

#include <cstdio>

int main() {
  int failures = 0;
  auto expect = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::printf("FAILED: %s\n", what);
      ++failures;
    }
  };

  // Taking each address makes the link fail for any export that is missing,
  // including the one with C++ linkage.
  const void* exports[] = {
      reinterpret_cast<const void*>(&getTransport),
      reinterpret_cast<const void*>(&login),
      reinterpret_cast<const void*>(&login2),
      reinterpret_cast<const void*>(&logout),
      reinterpret_cast<const void*>(&reconnect),
      reinterpret_cast<const void*>(&GetDictionary),
      reinterpret_cast<const void*>(&GetDictionaryConsumables),
      reinterpret_cast<const void*>(&GetFreeOrders),
      reinterpret_cast<const void*>(&CreateOrder),
      reinterpret_cast<const void*>(&CreateOrderConsumables),
      reinterpret_cast<const void*>(&EditOrder),
      reinterpret_cast<const void*>(&DeleteOrder),
      reinterpret_cast<const void*>(&GetResults),
      reinterpret_cast<const void*>(&GetPending),
      reinterpret_cast<const void*>(&GetPrintResult),
      reinterpret_cast<const void*>(&GetPrintResultAll),
      reinterpret_cast<const void*>(&GetNextOrder),
      reinterpret_cast<const void*>(&FreeString),
      reinterpret_cast<const void*>(&setServiceHost),
      reinterpret_cast<const void*>(
          static_cast<int (*)(VexalInterface*, const std::string&)>(&SendClientInfo)),
  };
  int linked = 0;
  for (const void* address : exports) linked += address != nullptr;
  expect(linked == 20, "all 20 exports linked");

  expect(setServiceHost("lab.example.org") == 0, "setServiceHost(\"lab.example.org\") == 0");
  expect(setServiceHost("") == ERROR_INVALID_ARGUMENT, "setServiceHost(\"\") == 202");
  expect(setServiceHost("lab host") == ERROR_INVALID_ARGUMENT,
         "setServiceHost(\"lab host\") == 202");
  FreeString(nullptr);

  const int codes[] = {ERROR_COMMUNICATION,   ERROR_RESPONSE_TOO_LARGE, ERROR_RESPONSE_PARSE,
                       ERROR_LOGIN,           ERROR_TLS_CONTEXT,        ERROR_CONNECT,
                       ERROR_TLS_SESSION,     ERROR_TLS_SOCKET,         ERROR_TLS_HANDSHAKE,
                       ERROR_UNKNOWN_CATALOG, ERROR_TOO_MANY_ORDERS,    ERROR_INVALID_ARGUMENT,
                       ERROR_REPORT_LIST};
  const int expected[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 200, 201, 202, 300};
  for (int i = 0; i < 13; ++i) expect(codes[i] == expected[i], "result code value");

  Dl_info info{};
  expect(dladdr(reinterpret_cast<void*>(&FreeString), &info) != 0, "dladdr(FreeString)");
  std::printf("libTandrel: %s\n", info.dli_fname != nullptr ? info.dli_fname : "?");
  std::printf("%s\n", failures == 0 ? "consumer: ok" : "consumer: failed");
  return failures == 0 ? 0 : 1;
}
