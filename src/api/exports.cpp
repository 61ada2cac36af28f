// The exported C functions: each forwards to the session's operation through
// VexalInterface, so a caller's own implementation is served as well.
#include <cstdlib>

#include "api/vexal_transport.h"
#include "net/service_host.h"
#include "tandrel.h"

using tandrel::VexalTransport;

extern "C" {

TANDREL_API VexalInterface* getTransport(const char* userLogin, const char* userPassword,
                                         bool withPool, int* resultCode) {
  return new VexalTransport(userLogin, userPassword, resultCode, withPool);
}

TANDREL_API VexalInterface* login(const char* userLogin, const char* userPassword,
                                  int* resultCode) {
  return getTransport(userLogin, userPassword, false, resultCode);
}

TANDREL_API VexalInterface* login2(const char* userLogin, const char* userPassword,
                                   int* resultCode) {
  return getTransport(userLogin, userPassword, true, resultCode);
}

TANDREL_API void logout(VexalInterface* session) {
  session->logout();
  // Our own handles are released whole; an object the caller implemented
  // stays the caller's to destroy.
  delete dynamic_cast<VexalTransport*>(session);
}

TANDREL_API int reconnect(VexalInterface* session, int* resultCode) {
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

TANDREL_API char* GetNextOrder(VexalInterface* session, int* resultCode) {
  return session->GetNextOrder(resultCode);
}

TANDREL_API void FreeString(char* text) { free(text); }

TANDREL_API int setServiceHost(const char* host) {
  return tandrel::setServiceHost(host) ? 0 : ERROR_INVALID_ARGUMENT;
}

}  // extern "C"

TANDREL_API int SendClientInfo(VexalInterface* session, const std::string& info) {
  return session->SendClientInfo(info, info);
}
