// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The exported C functions: each forwards to the session's operation through
// VexalInterface, so a caller's own implementation is served as well.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "api/version.h"
#include "api/vexal_transport.h"
#include "log/console.h"
#include "net/exchange.h"
#include "net/proxy.h"
#include "net/service_host.h"
#include "net/time_limits.h"
#include "pool/order_pool.h"
#include "tandrel.h"

using tandrel::VexalTransport;

extern "C" {

TANDREL_API VexalInterface* getTransport(const char* userLogin, const char* userPassword,
                                         bool withPool, int* resultCode) {
  // resultCode is written without a check, so every entry point that takes it needs a valid
  // pointer.
  if (userLogin == nullptr || userPassword == nullptr) {
    // There is nothing to log in with: no session, and nothing sent.
    *resultCode = ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  try {
    // The constructor is handed resultCode and so reports the outcome of the login itself; only an
    // allocation failure is set here.
    return new VexalTransport(userLogin, userPassword, resultCode, withPool);
  } catch (const std::bad_alloc&) {
    // Not even the session itself could be had.
    *resultCode = ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
}

TANDREL_API VexalInterface* loginTo(const char* host, const char* userLogin,
                                    const char* userPassword, bool withPool, int* resultCode) {
  if (host == nullptr || userLogin == nullptr || userPassword == nullptr) {
    *resultCode = ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  try {
    tandrel::ServiceAddress address;
    // Read as setServiceHost() reads it, and refused before anything is sent.
    if (!tandrel::parseServiceAddress(host, &address)) {
      *resultCode = ERROR_INVALID_ARGUMENT;
      return nullptr;
    }
    // Unlike getTransport, the session is given an endpoint built from the parsed address.
    return new VexalTransport(tandrel::endpointFor(std::move(address)), userLogin, userPassword,
                              resultCode, withPool);
  } catch (const std::bad_alloc&) {
    *resultCode = ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
}

TANDREL_API VexalInterface* login(const char* userLogin, const char* userPassword,
                                  int* resultCode) {
  // login and login2 differ only in withPool: false here, true in login2.
  return getTransport(userLogin, userPassword, false, resultCode);
}

TANDREL_API VexalInterface* login2(const char* userLogin, const char* userPassword,
                                   int* resultCode) {
  return getTransport(userLogin, userPassword, true, resultCode);
}

TANDREL_API void logout(VexalInterface* session) {
  if (session == nullptr) return;  // as free(): a session that never was
  // The logout goes through the interface, so a caller's own implementation gets it too, before
  // any release.
  session->logout();
  // Our own handles are released whole; an object the caller implemented
  // stays the caller's to destroy.
  delete dynamic_cast<VexalTransport*>(session);
}

TANDREL_API int reconnect(VexalInterface* session, int* resultCode) {
  // These forwarders check nothing themselves: the session must not be null, and each argument is
  // handled by the interface's implementation.
  return session->reconnect(resultCode);
}

TANDREL_API char* GetDictionary(VexalInterface* session, const char* catalogName,
                                int* resultCode) {
  return session->GetDictionary(catalogName, resultCode);
}

TANDREL_API char* GetDictionaryConsumables(VexalInterface* session, int* resultCode) {
  return session->GetDictionaryConsumables(resultCode);
}

TANDREL_API char* GetFreeOrders(VexalInterface* session, int count, int* resultCode) {
  return session->GetFreeOrders(count, resultCode);
}

TANDREL_API char* CreateOrder(VexalInterface* session, const char* text, int* resultCode) {
  return session->CreateOrder(text, resultCode);
}

TANDREL_API char* CreateOrderConsumables(VexalInterface* session, const char* text,
                                         int* resultCode) {
  return session->CreateOrderConsumables(text, resultCode);
}

TANDREL_API char* EditOrder(VexalInterface* session, const char* text, int* resultCode) {
  return session->EditOrder(text, resultCode);
}

TANDREL_API char* DeleteOrder(VexalInterface* session, const char* orderNumber,
                              int* resultCode) {
  return session->DeleteOrder(orderNumber, resultCode);
}

TANDREL_API char* GetResults(VexalInterface* session, const char* orderNumber,
                             int* resultCode) {
  return session->GetResults(orderNumber, resultCode);
}

TANDREL_API char* GetPending(VexalInterface* session, int* resultCode) {
  return session->GetPending(resultCode);
}

TANDREL_API char* GetOrders(VexalInterface* session, time32 startTime, time32 endTime,
                            int* resultCode) {
  return session->GetOrders(startTime, endTime, resultCode);
}

TANDREL_API int GetPrintResult(VexalInterface* session, const char* reportId,
                               const char* directory) {
  return session->GetPrintResult(reportId, directory);
}

TANDREL_API std::vector<std::string> GetPrintResultAll(VexalInterface* session,
                                                       const char* reportId,
                                                       const char* directory,
                                                       int* resultCode) {
  return session->GetPrintResultAll(reportId, directory, resultCode);
}

TANDREL_API char* GetPrintResultAllC(VexalInterface* session, const char* reportId,
                                     const char* directory, int* resultCode) {
  try {
    // The result code is set by the interface call; on success nothing below changes it.
    std::vector<std::string> names = session->GetPrintResultAll(reportId, directory, resultCode);
    size_t length = 0;
    // Each name takes its bytes plus one newline, and one more byte holds the terminator: "a.pdf"
    // and "b.pdf" need 6 + 6 + 1 = 13 bytes and give "a.pdf\nb.pdf\n". An empty list yields an
    // empty string of one byte.
    for (const std::string& name : names) length += name.size() + 1;
    // The text comes from malloc, so FreeString, which calls free, is the matching release for it.
    auto* text = static_cast<char*>(malloc(length + 1));
    if (text == nullptr) {
      *resultCode = ERROR_OUT_OF_MEMORY;
      return nullptr;
    }
    char* end = text;
    for (const std::string& name : names) {
      memcpy(end, name.data(), name.size());
      end += name.size();
      *end++ = '\n';
    }
    *end = '\0';
    return text;
  } catch (const std::bad_alloc&) {
    // Only a caller's own implementation can throw here: ours reports it.
    *resultCode = ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
}

TANDREL_API int SendClientInfoC(VexalInterface* session, const char* dbVersion,
                                const char* updateTime) {
  // Both values are checked here because building a std::string from a null pointer is undefined.
  if (dbVersion == nullptr || updateTime == nullptr) return ERROR_INVALID_ARGUMENT;
  try {
    return session->SendClientInfo(dbVersion, updateTime);
  } catch (const std::bad_alloc&) {
    // The two values could not even be copied into strings.
    return ERROR_OUT_OF_MEMORY;
  }
}

TANDREL_API char* GetNextOrder(VexalInterface* session, int* resultCode) {
  return session->GetNextOrder(resultCode);
}

TANDREL_API void FreeString(char* text) { free(text); }

TANDREL_API int setServiceHost(const char* host) {
  if (host == nullptr) return ERROR_INVALID_ARGUMENT;
  try {
    // Zero for an accepted host, ERROR_INVALID_ARGUMENT for one that setServiceHost refuses.
    return tandrel::setServiceHost(host) ? 0 : ERROR_INVALID_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return ERROR_OUT_OF_MEMORY;
  }
}

TANDREL_API int setPoolFolder(const char* folder) {
  try {
    // A null folder is passed on as an empty string rather than refused.
    return tandrel::setPoolFolder(folder != nullptr ? folder : "") ? 0 : ERROR_INVALID_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return ERROR_OUT_OF_MEMORY;
  }
}

TANDREL_API int setProxy(const char* url) {
  // A null URL is not an error: it selects the proxy from the environment, and the call always
  // returns 0.
  if (url == nullptr) {
    tandrel::useEnvironmentProxy();
    return 0;
  }
  try {
    return tandrel::setProxySetting(url) ? 0 : ERROR_INVALID_ARGUMENT;
  } catch (const std::bad_alloc&) {
    return ERROR_OUT_OF_MEMORY;
  }
}

TANDREL_API int setTimeouts(int connectMs, int stallMs) {
  // The values are passed on in milliseconds as given; limits that setTimeLimits refuses give
  // ERROR_INVALID_ARGUMENT.
  return tandrel::setTimeLimits(connectMs, stallMs) ? 0 : ERROR_INVALID_ARGUMENT;
}

TANDREL_API int setProgressHandler(VexalInterface* session, TandrelProgressHandler handler,
                                   void* context) {
  if (session == nullptr) return ERROR_INVALID_ARGUMENT;
  // A caller's own implementation has no answers of ours to report on.
  if (auto* transport = dynamic_cast<VexalTransport*>(session)) {
    transport->setProgressHandler(handler, context);
  }
  return 0;
}

TANDREL_API int cancelCall(VexalInterface* session) {
  if (session == nullptr) return ERROR_INVALID_ARGUMENT;
  // Looked up, not looked into: the handle may be one that a logout on
  // another thread is releasing, and a caller's own object is not ours.
  VexalTransport::cancelCall(session);
  // 0 is returned whatever cancelCall finds.
  return 0;
}

TANDREL_API int setLogHandler(TandrelLogHandler handler, void* context) {
  // The handler and context are passed on unchanged, and the call always returns 0.
  tandrel::setLogHandler(handler, context);
  return 0;
}

TANDREL_API char* GetLibraryVersion(void) {
  try {
    // nullptr here means only that the copy could not be allocated.
    return tandrel::heapText(tandrel::libraryVersion());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TANDREL_API char* GetLastFailure(VexalInterface* session) {
  // A caller's own implementation keeps no failure text of ours.
  auto* transport = dynamic_cast<VexalTransport*>(session);
  try {
    // A null session also casts to null, so it too gets an empty text; nullptr is returned only
    // when memory runs out.
    return tandrel::heapText(transport != nullptr ? transport->lastFailure() : std::string());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TANDREL_API int GetLastStatus(VexalInterface* session) {
  // A caller's own implementation has had no answers of ours.
  auto* transport = dynamic_cast<VexalTransport*>(session);
  // 0 both for a null session and for a caller's own implementation.
  return transport != nullptr ? transport->lastStatus() : 0;
}

}  // extern "C"

TANDREL_API int SendClientInfo(VexalInterface* session, const std::string& info) {
  // This C++ overload sends the one string as both the database version and the update time.
  return session->SendClientInfo(info, info);
}
