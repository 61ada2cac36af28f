// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// VexalTransport: the VexalInterface handed to callers. It owns one session
// and forwards every operation to it, keeping the session's last-failure
// text and last status in step with each result and letting no exception
// out.
//
// Threading: any thread may call; the calls of several threads on one
// session take turns under the session's lock, each holding it from its
// start to its end, so that no two share the connection or mix their
// answers. cancelCall() never takes that lock (it must reach the call that
// holds it): it may come from any thread, given the handle as the caller
// holds it, until logout() has returned. The handles that are still live
// are known by their address alone, so that a cancel racing the logout never
// reads a handle the logout released.
//
// In a process other than the one that logged in (a forked child), every
// operation fails with ERROR_COMMUNICATION and sends nothing, and logout()
// only lets go of the child's copy (see PrivateVexal::abandon()).
#ifndef TANDREL_API_VEXAL_TRANSPORT_H_
#define TANDREL_API_VEXAL_TRANSPORT_H_

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "session/private_vexal.h"
#include "tandrel.h"

namespace tandrel {

class VexalTransport : public VexalInterface {
 public:
  VexalTransport(const std::string& userLogin, const std::string& userPassword, int* resultCode,
                 bool withPool);
  // The same against `endpoint` instead of the current settings.
  VexalTransport(const Endpoint& endpoint, const std::string& userLogin,
                 const std::string& userPassword, int* resultCode, bool withPool);
  ~VexalTransport() override;

  char* GetDictionary(const char* catalogName, int* resultCode) override;
  char* GetDictionaryConsumables(int* resultCode) override;
  char* GetFreeOrders(int count, int* resultCode) override;
  char* CreateOrder(const char* text, int* resultCode) override;
  char* CreateOrderConsumables(const char* text, int* resultCode) override;
  char* EditOrder(const char* text, int* resultCode) override;
  char* DeleteOrder(const char* orderNumber, int* resultCode) override;
  char* GetResults(const char* orderNumber, int* resultCode) override;
  char* GetPending(int* resultCode) override;
  int GetPrintResult(const char* reportId, const char* directory) override;
  int GetPrintResultQuiet(const char* reportId, const char* directory) override;
  std::vector<std::string> GetPrintResultAll(const char* reportId, const char* directory,
                                             int* resultCode) override;
  int SendClientInfo(const std::string& dbVersion, const std::string& updateTime) override;
  char* GetOrders(time32 startTime, time32 endTime, int* resultCode) override;
  char* GetPlaceholder(int number, int* resultCode) override;
  int reconnect(int* resultCode) override;
  // Ends the session as a call that cancelCall() can stop, then releases it;
  // the object itself holds nothing after.
  void logout() override;
  char* GetNextOrder(int* resultCode) override;
  void ReleaseString(char* text) override;

  // The session's last failure for people; empty after a success or logout.
  std::string lastFailure() const;
  // The HTTP status of the answer to the session's last call; 0 when it got
  // none.
  int lastStatus() const;

  // Stops the call in progress on `session`, if it is a live handle of ours
  // (anything else, a released handle included, is not looked into). Safe
  // from any thread, also while logout() runs on another.
  static void cancelCall(const VexalInterface* session);
  // Hands the progress of each later answer to `handler` (null: to nobody).
  void setProgressHandler(TandrelProgressHandler handler, void* context);

 private:
  // Runs `call`, which writes *resultCode, and returns its result, or
  // `failed` with *resultCode set when it threw. Refused in a process that
  // did not create the session (refusesForeign()).
  template <typename Result, typename Call>
  Result guarded(int* resultCode, Result failed, Call&& call);
  // The same for a call whose result is its code.
  template <typename Call>
  int guardedCode(Call&& call);
  // True, with *resultCode ERROR_COMMUNICATION and the failure noted, in a
  // process that did not create the session, whose connection, locks and
  // pool are then left untouched.
  bool refusesForeign(int* resultCode);
  // True, with *resultCode ERROR_INVALID_ARGUMENT and the failure noted,
  // when one of `texts` is null: such a call is refused before anything is
  // sent, instead of failing somewhere inside with a crash. A foreign
  // process's call is refused first, as refusesForeign() does.
  bool refusesNull(std::initializer_list<const char*> texts, int* resultCode);
  // Lets go of the session: ends it (cancelCall() can stop that) in its own
  // process, only abandons the copy in any other; impl is null afterwards.
  void release();
  // Adds this object to the handles cancelCall() can reach.
  void list();
  // Records an operation refused before anything was sent: no answer, and
  // `why` as its failure.
  void noteRefusal(const char* why);
  // The session's lock, waited for. In a process that did not create the
  // session it is only tried: it was copied as it stood at the fork, perhaps
  // held by a thread this process does not have; check owns_lock() there.
  std::unique_lock<std::mutex> callLock() const;

  // Every operation's turn on the session (see the top of this file).
  mutable std::mutex callMutex;
  PrivateVexal* impl;
  // Whether cancelCall() can find this object (see the .cpp).
  bool listed = false;
};

}  // namespace tandrel

#endif  // TANDREL_API_VEXAL_TRANSPORT_H_
