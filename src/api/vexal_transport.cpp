// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "api/vexal_transport.h"

#include <initializer_list>
#include <new>

namespace tandrel {

VexalTransport::VexalTransport(const std::string& userLogin, const std::string& userPassword,
                               int* resultCode, bool withPool)
    : impl(new PrivateVexal(userLogin, userPassword, resultCode, withPool)) {}

VexalTransport::~VexalTransport() { delete impl; }

std::string VexalTransport::lastFailure() const {
  return impl != nullptr ? impl->lastFailure() : std::string();
}

void VexalTransport::cancelCall() {
  if (impl != nullptr) impl->callControl().cancel();
}

void VexalTransport::setProgressHandler(TandrelProgressHandler handler, void* context) {
  if (impl != nullptr) impl->callControl().setProgressHandler(handler, context);
}

namespace {

// Marks one call on a session: cancelCall() reaches it only meanwhile.
class CallScope {
 public:
  explicit CallScope(CallControl& control) : control_(control) { control_.beginCall(); }
  ~CallScope() { control_.endCall(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallControl& control_;
};

}  // namespace

// Every operation runs through here: it starts with no failure recorded,
// ends with none after a success and with a description after a failure,
// and lets no exception out to a caller that may not be C++ at all.
template <typename Result, typename Call>
Result VexalTransport::guarded(int* resultCode, Result failed, Call&& call) {
  impl->clearFailure();
  CallScope scope(impl->callControl());
  try {
    Result result = call();
    if (*resultCode == 0) {
      impl->clearFailure();
    } else if (impl->lastFailure().empty()) {
      impl->noteFailure("the operation failed with result code " + std::to_string(*resultCode));
    }
    return result;
  } catch (const std::bad_alloc&) {
    *resultCode = ERROR_OUT_OF_MEMORY;
    impl->noteOutOfMemory();
  } catch (...) {
    // Nothing else is thrown by the library's own code; should a standard
    // library call surprise us, the caller still gets a code, not a crash.
    *resultCode = ERROR_COMMUNICATION;
    impl->noteOutOfMemory();
  }
  return failed;
}

template <typename Call>
int VexalTransport::guardedCode(Call&& call) {
  int code = 0;
  guarded(&code, 0, [&] { return code = call(); });
  return code;
}

bool VexalTransport::refusesNull(std::initializer_list<const char*> texts, int* resultCode) {
  for (const char* text : texts) {
    if (text == nullptr) {
      *resultCode = ERROR_INVALID_ARGUMENT;
      try {
        impl->noteFailure("a text argument is null; nothing was sent");
      } catch (const std::bad_alloc&) {
        impl->noteOutOfMemory();  // the code still says what happened
      }
      return true;
    }
  }
  return false;
}

char* VexalTransport::GetDictionary(const char* catalogName, int* resultCode) {
  if (refusesNull({catalogName}, resultCode)) return nullptr;
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->GetDictionary(catalogName, resultCode); });
}
char* VexalTransport::GetDictionaryConsumables(int* resultCode) {
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->GetDictionaryConsumables(resultCode); });
}
char* VexalTransport::GetFreeOrders(int count, int* resultCode) {
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->GetFreeOrders(count, resultCode); });
}
char* VexalTransport::CreateOrder(const char* text, int* resultCode) {
  if (refusesNull({text}, resultCode)) return nullptr;
  return guarded<char*>(resultCode, nullptr, [&] { return impl->CreateOrder(text, resultCode); });
}
char* VexalTransport::CreateOrderConsumables(const char* text, int* resultCode) {
  if (refusesNull({text}, resultCode)) return nullptr;
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->CreateOrderConsumables(text, resultCode); });
}
char* VexalTransport::EditOrder(const char* text, int* resultCode) {
  if (refusesNull({text}, resultCode)) return nullptr;
  return guarded<char*>(resultCode, nullptr, [&] { return impl->EditOrder(text, resultCode); });
}
char* VexalTransport::DeleteOrder(const char* orderNumber, int* resultCode) {
  if (refusesNull({orderNumber}, resultCode)) return nullptr;
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->DeleteOrder(orderNumber, resultCode); });
}
char* VexalTransport::GetResults(const char* orderNumber, int* resultCode) {
  if (refusesNull({orderNumber}, resultCode)) return nullptr;
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->GetResults(orderNumber, resultCode); });
}
char* VexalTransport::GetPending(int* resultCode) {
  return guarded<char*>(resultCode, nullptr, [&] { return impl->GetPending(resultCode); });
}
int VexalTransport::GetPrintResult(const char* reportId, const char* directory) {
  if (int code; refusesNull({reportId, directory}, &code)) return code;
  return guardedCode([&] { return impl->GetPrintResult(reportId, directory); });
}
int VexalTransport::GetPrintResultQuiet(const char* reportId, const char* directory) {
  if (int code; refusesNull({reportId, directory}, &code)) return code;
  return guardedCode([&] { return impl->GetPrintResultQuiet(reportId, directory); });
}
std::vector<std::string> VexalTransport::GetPrintResultAll(const char* reportId,
                                                           const char* directory,
                                                           int* resultCode) {
  if (refusesNull({reportId, directory}, resultCode)) return {};
  return guarded<std::vector<std::string>>(resultCode, {}, [&] {
    return impl->GetPrintResultAll(reportId, directory, resultCode);
  });
}
int VexalTransport::SendClientInfo(const std::string& dbVersion, const std::string& updateTime) {
  return guardedCode([&] { return impl->SendClientInfo(dbVersion, updateTime); });
}
char* VexalTransport::GetOrders(time32 startTime, time32 endTime, int* resultCode) {
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->GetOrders(startTime, endTime, resultCode); });
}
char* VexalTransport::GetPlaceholder(int number, int* resultCode) {
  return guarded<char*>(resultCode, nullptr,
                        [&] { return impl->GetPlaceholder(number, resultCode); });
}
int VexalTransport::reconnect(int* resultCode) {
  *resultCode = guardedCode([&] { return impl->reconnect(resultCode); });
  return *resultCode;
}
void VexalTransport::logout() {
  delete impl;
  impl = nullptr;
}
char* VexalTransport::GetNextOrder(int* resultCode) {
  return guarded<char*>(resultCode, nullptr, [&] { return impl->GetNextOrder(resultCode); });
}
void VexalTransport::ReleaseString(char* text) { impl->ReleaseString(text); }

}  // namespace tandrel
