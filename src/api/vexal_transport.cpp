#include "api/vexal_transport.h"

namespace tandrel {

VexalTransport::VexalTransport(const std::string& userLogin, const std::string& userPassword,
                               int* resultCode, bool withPool)
    : impl(new PrivateVexal(userLogin, userPassword, resultCode, withPool)) {}

VexalTransport::~VexalTransport() { delete impl; }

void VexalTransport::logout() {
  delete impl;
  impl = nullptr;
}

char* VexalTransport::GetDictionary(const char* catalogName, int* resultCode) {
  return impl->GetDictionary(catalogName, resultCode);
}
char* VexalTransport::GetDictionaryConsumables(int* resultCode) {
  return impl->GetDictionaryConsumables(resultCode);
}
char* VexalTransport::GetFreeOrders(int count, int* resultCode) {
  return impl->GetFreeOrders(count, resultCode);
}
char* VexalTransport::CreateOrder(const char* text, int* resultCode) {
  return impl->CreateOrder(text, resultCode);
}
char* VexalTransport::CreateOrderConsumables(const char* text, int* resultCode) {
  return impl->CreateOrderConsumables(text, resultCode);
}
char* VexalTransport::EditOrder(const char* text, int* resultCode) {
  return impl->EditOrder(text, resultCode);
}
char* VexalTransport::DeleteOrder(const char* orderNumber, int* resultCode) {
  return impl->DeleteOrder(orderNumber, resultCode);
}
char* VexalTransport::GetResults(const char* orderNumber, int* resultCode) {
  return impl->GetResults(orderNumber, resultCode);
}
char* VexalTransport::GetPending(int* resultCode) { return impl->GetPending(resultCode); }
int VexalTransport::GetPrintResult(const char* reportId, const char* directory) {
  return impl->GetPrintResult(reportId, directory);
}
int VexalTransport::GetPrintResultQuiet(const char* reportId, const char* directory) {
  return impl->GetPrintResultQuiet(reportId, directory);
}
std::vector<std::string> VexalTransport::GetPrintResultAll(const char* reportId,
                                                           const char* directory,
                                                           int* resultCode) {
  return impl->GetPrintResultAll(reportId, directory, resultCode);
}
int VexalTransport::SendClientInfo(const std::string& dbVersion, const std::string& updateTime) {
  return impl->SendClientInfo(dbVersion, updateTime);
}
char* VexalTransport::GetOrders(time32 startTime, time32 endTime, int* resultCode) {
  return impl->GetOrders(startTime, endTime, resultCode);
}
char* VexalTransport::GetPlaceholder(int number, int* resultCode) {
  return impl->GetPlaceholder(number, resultCode);
}
int VexalTransport::reconnect(int* resultCode) { return impl->reconnect(resultCode); }
char* VexalTransport::GetNextOrder(int* resultCode) { return impl->GetNextOrder(resultCode); }
void VexalTransport::ReleaseString(char* text) { impl->ReleaseString(text); }

}  // namespace tandrel
