// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "api/vexal_transport.h"

#include <initializer_list>
#include <mutex>
#include <new>
#include <unordered_set>

namespace tandrel {
namespace {

// The handles of ours that cancelCall() may reach. A cancel from another
// thread may race the logout that releases its handle: it looks the address
// up here without reading the handle, and stops the call under this lock,
// which the logout takes before it releases anything.
struct LiveHandles {
  std::mutex mutex;
  std::unordered_set<const VexalInterface*> handles;
};

LiveHandles& liveHandles() {
  // Never destroyed: a cancel may still come from a thread while the
  // process exits.
  static LiveHandles* live = new LiveHandles;
  return *live;
}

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

const char kForeignProcess[] =
    "the session belongs to another process (it was opened before this process was forked "
    "from that one); nothing was sent: log in within this process";

}  // namespace

VexalTransport::VexalTransport(const std::string& userLogin, const std::string& userPassword,
                               int* resultCode, bool withPool)
    : impl(new PrivateVexal(userLogin, userPassword, resultCode, withPool)) {
  list();
}

VexalTransport::VexalTransport(const Endpoint& endpoint, const std::string& userLogin,
                               const std::string& userPassword, int* resultCode, bool withPool)
    : impl(new PrivateVexal(endpoint, userLogin, userPassword, resultCode, withPool)) {
  list();
}

void VexalTransport::list() {
  try {
    LiveHandles& live = liveHandles();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.handles.insert(this);
    listed = true;
  } catch (const std::bad_alloc&) {
    delete impl;  // no handle is returned, so its session ends here
    throw;
  }
}

VexalTransport::~VexalTransport() { release(); }

void VexalTransport::release() {
  if (impl != nullptr && !impl->ownedByThisProcess()) {
    // The list's lock was copied as it stood at the fork, perhaps held by a
    // thread this process does not have: the entry goes only if the lock
    // can be had without waiting.
    LiveHandles& live = liveHandles();
    if (listed && live.mutex.try_lock()) {
      live.handles.erase(this);
      live.mutex.unlock();
    }
    listed = false;
    impl->abandon();
    impl = nullptr;
    return;
  }
  // Waits for a call of another thread to end; none may start after.
  std::lock_guard<std::mutex> turn(callMutex);
  if (impl != nullptr) {
    impl->clearFailure();
    CallScope scope(impl->callControl());
    try {
      impl->logOut();
    } catch (const std::bad_alloc&) {
      // No memory for the logout request: the connection closes without it.
    }
  }
  if (listed) {
    // Waits out a cancel under way: from here on none reaches the session.
    LiveHandles& live = liveHandles();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.handles.erase(this);
    listed = false;
  }
  delete impl;
  impl = nullptr;
}

std::unique_lock<std::mutex> VexalTransport::callLock() const {
  if (impl != nullptr && !impl->ownedByThisProcess()) {
    return std::unique_lock<std::mutex>(callMutex, std::try_to_lock);
  }
  return std::unique_lock<std::mutex>(callMutex);
}

std::string VexalTransport::lastFailure() const {
  std::unique_lock<std::mutex> turn = callLock();
  if (!turn.owns_lock()) return kForeignProcess;
  return impl != nullptr ? impl->lastFailure() : std::string();
}

int VexalTransport::lastStatus() const {
  std::unique_lock<std::mutex> turn = callLock();
  if (!turn.owns_lock()) return 0;
  return impl != nullptr ? impl->lastStatus() : 0;
}

void VexalTransport::cancelCall(const VexalInterface* session) {
  LiveHandles& live = liveHandles();
  std::lock_guard<std::mutex> lock(live.mutex);
  if (live.handles.count(session) == 0) return;
  // Listed, so ours and alive until the lock is let go.
  auto* transport = static_cast<const VexalTransport*>(session);
  PrivateVexal* impl = transport->impl;
  if (impl != nullptr && impl->ownedByThisProcess()) impl->callControl().cancel();
}

void VexalTransport::setProgressHandler(TandrelProgressHandler handler, void* context) {
  // The handler is read by the call in progress: a change waits for its end.
  std::unique_lock<std::mutex> turn = callLock();
  if (turn.owns_lock() && impl != nullptr) {
    impl->callControl().setProgressHandler(handler, context);
  }
}

// Every operation runs through here: it starts with no failure recorded,
// ends with none after a success and with a description after a failure,
// and lets no exception out to a caller that may not be C++ at all.
template <typename Result, typename Call>
Result VexalTransport::guarded(int* resultCode, Result failed, Call&& call) {
  if (refusesForeign(resultCode)) return failed;
  std::lock_guard<std::mutex> turn(callMutex);
  impl->clearFailure();
  impl->forgetStatus();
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

void VexalTransport::noteRefusal(const char* why) {
  std::unique_lock<std::mutex> turn = callLock();
  // Without the lock (a forked child's copy) lastFailure() gives the same
  // text as the refusal of a foreign process.
  if (!turn.owns_lock()) return;
  impl->forgetStatus();
  try {
    impl->noteFailure(why);
  } catch (const std::bad_alloc&) {
    impl->noteOutOfMemory();  // the code still says what happened
  }
}

bool VexalTransport::refusesForeign(int* resultCode) {
  if (impl->ownedByThisProcess()) return false;
  *resultCode = ERROR_COMMUNICATION;
  noteRefusal(kForeignProcess);
  return true;
}

bool VexalTransport::refusesNull(std::initializer_list<const char*> texts, int* resultCode) {
  if (refusesForeign(resultCode)) return true;
  for (const char* text : texts) {
    if (text == nullptr) {
      *resultCode = ERROR_INVALID_ARGUMENT;
      noteRefusal("a text argument is null; nothing was sent");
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
void VexalTransport::logout() { release(); }
char* VexalTransport::GetNextOrder(int* resultCode) {
  return guarded<char*>(resultCode, nullptr, [&] { return impl->GetNextOrder(resultCode); });
}
void VexalTransport::ReleaseString(char* text) { impl->ReleaseString(text); }

}  // namespace tandrel
