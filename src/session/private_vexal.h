// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// PrivateVexal: one logged-in conversation with the service. It owns the
// session's TLS connection and cookie and runs every operation through the
// library's one exchange path.
//
// The session is its cookie, not its connection. A connection that the
// service closed in step, between answers, is replaced by the next exchange
// with a new one to the same endpoint, and the request goes there with the
// same cookie: one found closed before a request goes out (servers close
// idle kept-alive connections after a few seconds), one that has sat idle
// for nearly as long as its last answer said it stays open (Keep-Alive:
// timeout=N; within a second of it, the service may close it as the request
// goes out), one whose answer said that it closes, and one that ended
// without a byte of answer after it had carried answers before. In that
// last case the request may have reached the service: only a request that
// reads (Effect::kReadsOnly) is sent once more; one that changes something
// is never sent twice. Its failure says so, as does that of a changing
// request that a stop (the caller's, or the stall limit) ended after it had
// begun to go out.
//
// A failure in the middle of an exchange (the request not written whole, the
// answer unreadable, cut short, stalled or followed by bytes that answer
// nothing) leaves the rest of that exchange on the wire: the session then
// closes its connection and stays without one until reconnect(), so no later
// call can take the old answer for its own.
//
// Each operation leaves a description of its failure for people in
// lastFailure() (empty after a success); it never holds a password or a
// session id.
//
// Ending the session (logOut(), or the destructor) sends the logout whenever
// the session holds a cookie: a session left without a connection by a
// failure or a cancel still lives on the service, so a new connection
// carries the logout, every wait of it kept to the connect limit.
//
// A session belongs to the process that created it. A forked child has a
// copy of its memory, but the connection, the cookie on the service and the
// pool's thread and database are the parent's: ownedByThisProcess() tells
// the child so, and abandon() is all it may do with the copy.
//
// Threading: one call at a time (VexalTransport's lock makes the calls of
// several threads take turns). A session may be created, used and destroyed
// on any thread; separate sessions are independent. Only
// callControl().cancel() may come from another thread, while a call runs.
#ifndef TANDREL_SESSION_PRIVATE_VEXAL_H_
#define TANDREL_SESSION_PRIVATE_VEXAL_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection.h"
#include "net/exchange.h"
#include "platform/files.h"
#include "pool/order_pool.h"
#include "session/session_data.h"
#include "tandrel.h"

namespace tandrel {

class PrivateVexal {
 public:
  // Connects to the current service host with the current time limits and
  // logs in; writes 0 or the first failure's code to *resultCode. The session
  // exists either way.
  PrivateVexal(const std::string& userLogin, const std::string& userPassword, int* resultCode,
               bool withPool);
  // The same against a given endpoint (the refill thread's temporary sessions
  // reach the host of the session they serve, with its limits).
  PrivateVexal(const Endpoint& endpoint, const std::string& userLogin,
               const std::string& userPassword, int* resultCode, bool withPool);
  // Ends the session (logout when connected) and releases everything it holds.
  ~PrivateVexal();
  PrivateVexal(const PrivateVexal&) = delete;
  PrivateVexal& operator=(const PrivateVexal&) = delete;

  // Posts the login form. Returns 0 and keeps the session cookie, or
  // ERROR_COMMUNICATION (also for a 5xx answer: the login was not judged) /
  // the reader's code / ERROR_LOGIN (the service's own refusal).
  // REQUIRES: connected.
  int authenticate(const std::string& userLogin, const std::string& userPassword);
  // Drops the connection, connects and logs in again.
  int reconnect(int* resultCode);
  // Stops the pool's refill thread, if any, then sends the logout request:
  // on the connection (or the new one that replaces a connection the service
  // closed in step) when connected, else, when the session holds a cookie,
  // on a new connection whose waits each keep to the connect limit. Returns
  // the logout's reader code; 0 when nothing was sent.
  int endSession();
  // endSession() as the session's last call: the destructor then sends no
  // second logout.
  int logOut();

  // Whether this process created the session (a forked child did not).
  bool ownedByThisProcess() const { return currentProcessId() == owner; }
  // In a process that did not create the session: closes this process's
  // copy of the connection's socket (so that the creator's close reaches the
  // service) and lets go of everything else unseen. Sends nothing, joins nothing, takes no lock: all of that belongs
  // to the creating process, copied here as it stood at the fork (a lock may
  // have been held by one of its threads, which this process does not have).
  // The session's memory stays allocated, kept for the rest of the process;
  // the object must not be used or destroyed afterwards.
  void abandon();

  char* GetDictionary(const char* catalogName, int* resultCode);
  char* GetDictionaryConsumables(int* resultCode);
  char* GetFreeOrders(int count, int* resultCode);
  char* CreateOrder(const char* text, int* resultCode);
  char* CreateOrderConsumables(const char* text, int* resultCode);
  char* EditOrder(const char* text, int* resultCode);
  char* DeleteOrder(const char* orderNumber, int* resultCode);
  char* GetResults(const char* orderNumber, int* resultCode);
  char* GetPending(int* resultCode);
  int GetPrintResult(const char* reportId, const char* directory);
  int GetPrintResultQuiet(const char* reportId, const char* directory);
  std::vector<std::string> GetPrintResultAll(const char* reportId, const char* directory,
                                             int* resultCode);
  int SendClientInfo(const std::string& dbVersion, const std::string& updateTime);
  char* GetOrders(time32 startTime, time32 endTime, int* resultCode);
  char* GetPlaceholder(int number, int* resultCode);
  char* GetNextOrder(int* resultCode);
  void ReleaseString(char* text);

  // What the session shares with its refill thread.
  SessionData& sessionData() { return *shared; }

  // What steers the session's calls: cancel, progress. Every wait of the
  // session's connections watches it.
  CallControl& callControl() { return calls; }

  // The HTTP status of the final answer to the last exchange since
  // forgetStatus(); 0 when it got none (nothing sent, connection refused or
  // cut, call stopped) or there was no exchange.
  int lastStatus() const { return status; }
  // A new operation begins: it has had no answer yet.
  void forgetStatus() { status = 0; }

  // The last operation's failure, for people; empty after a success.
  const std::string& lastFailure() const { return failure; }
  // Forgets the last failure: a new operation begins.
  void clearFailure() { failure.clear(); }
  // Records what went wrong in the current operation.
  void noteFailure(std::string text);
  // Ends an operation that met an unexpected exception (in practice memory
  // running out): the session stays usable, without its connection if the
  // failure struck mid-exchange.
  void noteOutOfMemory();

 private:
  // Whether an exchange can go out: on the open connection, or on the new
  // one that replaces a connection the service closed in step.
  bool connected() const { return connection != nullptr || reopenNext; }
  // GetPrintResult, quiet or not.
  int downloadReport(std::string_view reportId, const char* directory, bool quiet);
  // The start of a service's answer (or its reason phrase) with the session
  // id, the password and the proxy's credentials hidden in every form in
  // which they are sent, ready to be quoted; *cut, when given, tells whether
  // more of the answer followed.
  std::string withoutSecrets(std::string_view answer, bool* cut) const;
  // "404 Not Found": an answer's status and reason phrase, fit to quote.
  std::string statusLine(const Outcome& outcome) const;
  // ERROR_COMMUNICATION, recording that there is no connection to use.
  int notConnected();
  // The outcome of a request that never went out: not connected, or
  // stopped by the caller while a new connection was being opened.
  Outcome unsent() const;
  // Runs `request` on this session's connection with its host and cookie,
  // replacing a connection the service closed in step (and once more on a
  // new connection a read-only request that went unanswered).
  Outcome send(const Request& request);
  // Writes `text`, reads the answer and records any failure; drops the
  // connection when the exchange failed midway, and closes it (for the next
  // exchange to replace) when the service closed it in step.
  Outcome run(const std::string& text);
  // Makes sure an open connection is there for a request: replaces one the
  // service closed while it sat idle. False, with the failure recorded
  // (nothing was sent, or with `again` not sent again), when there is none
  // to be had.
  bool readyToSend(bool again = false);
  // Whether the connection has sat idle for so long that its service, by
  // what its last answer announced, may close it any moment now.
  bool closesSoon() const;
  // Closes the connection for good: until reconnect() nothing is sent.
  void dropConnection();
  // Closes a connection that the service closed (or is about to close) in
  // step; the next exchange opens a new one.
  void closedByService();

  std::string where() const { return endpoint.address.display(); }

  // Gives the debug line of one exchange to whoever hears debug lines.
  void logExchange(const std::string& text, const Outcome& outcome, long long milliseconds,
                   bool newConnection) const;

  const Endpoint endpoint;  // the service and limits when the session was created
  const unsigned long owner;  // the process that created the session
  // logOut() has ended the session: the destructor only releases it.
  bool ended = false;
  CallControl calls;
  std::string failure;
  int status = 0;  // see lastStatus()
  Connection* connection = nullptr;
  // The connection has carried an answer, so the service may have closed
  // it while it sat idle since.
  bool connectionUsed = false;
  // When the connection's last answer was read, and for how many seconds
  // of idleness it said the service keeps the connection (none: it did not
  // say).
  std::chrono::steady_clock::time_point lastAnswerAt;
  std::optional<long> keepAliveSeconds;
  // There is no connection because the service closed the last one in step:
  // the next exchange opens a new one.
  bool reopenNext = false;
  std::string sessionCookie;
  std::unique_ptr<SessionData> shared;
  std::unique_ptr<OrderPool> pool;  // only in a pool session whose first login succeeded

  // The sessions abandon() let go of in this process, linked through
  // nextLeftAlone.
  static std::atomic<PrivateVexal*> leftAlone;
  PrivateVexal* nextLeftAlone = nullptr;
};

}  // namespace tandrel

#endif  // TANDREL_SESSION_PRIVATE_VEXAL_H_
