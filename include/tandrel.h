// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
/// @file tandrel.h
/// @brief libTandrel: a client for the laboratory web service.
///
/// A calling program opens a session with login(), login2(), getTransport()
/// or loginTo(), calls the operations below (each makes one HTTPS request on
/// the session's persistent TLS connection) and ends the session with
/// logout(), which also releases the handle.
///
/// Texts: every text the library takes or gives is UTF-8: logins, orders,
/// answers, failure texts, the lines it writes, and paths (report folders,
/// the file `TANDREL_LOG` names). On Windows a path that is not valid UTF-8
/// is read in the process's ANSI code page instead, as Windows' own narrow
/// calls (and OpenSSL, for its files) read one, so a program that passes
/// `C:\Résultats\` in Windows-1252 finds its folder; the names of the files
/// written, in answers and failure texts, keep the path as it was given. The
/// one ambiguity: a name in the code page whose bytes happen to be valid
/// UTF-8 as well (`Ã©`, which is `é` in UTF-8) is read as UTF-8. Windows
/// reads `TANDREL_LOG` from its wide environment, so its file may lie in a
/// folder named in any language.
///
/// Ownership: every char* text an operation returns belongs to the caller, is
/// independent of the session (it stays valid after logout) and is released
/// with FreeString(). Text arguments are only read during the call. A null
/// where a text is required gives ERROR_INVALID_ARGUMENT and sends nothing. A
/// session argument must be a live handle (not yet logged out).
///
/// Threading: any thread may call a session's functions, and several threads
/// may share one session. Its calls then take turns: each holds the session
/// for its whole length (host lookup, connect, request, answer, files), so a
/// call made while another thread's call runs on the same session waits for
/// it to end, and no two calls ever share the connection or mix their
/// answers. The one function that never waits for that turn is cancelCall(),
/// which any thread calls to stop the call in progress (logout() included);
/// calls waiting their turn then run as usual. GetLastFailure() and
/// GetLastStatus() also wait for the call in progress, and tell of the
/// session's last call whichever thread made it: a program whose threads
/// share a session and need their own call's status or failure makes the
/// call and asks, under a lock of its own. logout() waits for a call in
/// progress on another thread; once logout() has been called, no call may
/// start or wait to start on the handle (cancelCall() aside, as it says).
/// Separate sessions never wait for each other. A progress handler or log
/// handler must not call the session whose call it serves: that call holds
/// the session's turn, and the handler would wait for it for ever.
///
/// Processes: a session belongs to the process that logged in. A child made
/// with fork() (as Python's `multiprocessing` does by default on Linux) has a
/// copy of the handle, but the connection, the cookie on the service and the
/// pool's thread stay the parent's: in the child every operation (reconnect()
/// included) gives ERROR_COMMUNICATION and sends nothing, GetLastFailure()
/// saying `the session belongs to another process (it was opened before this
/// process was forked from that one); nothing was sent: log in within this
/// process`, and logout() only lets go of the child's copy: it sends nothing,
/// waits for nothing, writes no line and returns at once, and the parent's
/// session goes on. A child that needs the service logs in itself.
/// setServiceHost(), setTimeouts(), setProxy(), setPoolFolder(),
/// setLogHandler(), GetLibraryVersion() and FreeString() are safe from any
/// thread at any time.
///
/// Names: login() and logout() are also functions of the C library's
/// <utmp.h>. On Linux every export carries a symbol version (TANDREL_1.0;
/// TANDREL_1.1 for loginTo(), GetOrders(), GetLastStatus() and
/// setPoolFolder(), added in 1.1), so a program's (or a plug-in's) call of
/// login() reaches this library even where the C library comes first in the
/// loader's search; programs linked before the version existed keep working.
/// A C translation unit cannot include both <utmp.h> and this header (C has
/// no overloads, and the two declarations of each name conflict); in C++
/// they overload, and both may be included.
///
/// Failures are reported by result codes (the ERROR_ values below), never by
/// exceptions, and GetLastFailure() describes the last one for people.
///
/// Time limits: setting up a connection (host lookup, TCP connect, TLS
/// handshake) may take 30 seconds in all, and a read or write may go 300
/// seconds without any progress, unless setTimeouts() says otherwise. Every
/// connection also sends TCP keep-alive probes after 60 idle seconds, so a
/// vanished service ends a wait, and sends each write at once (TCP_NODELAY).
/// A host lookup that outlives the connect limit finishes in the background;
/// at most 4 such lookups run at once in the whole process, and a connect
/// that finds no room for its lookup within its limit fails as a lookup that
/// took too long does.
///
/// The library may be unloaded (dlclose(), FreeLibrary()) and the program may
/// end with sessions still open: the library's code stays mapped until the
/// process ends, and it leaves OpenSSL's global state to the end of the
/// process rather than letting OpenSSL free it from an exit handler while a
/// thread of the library still uses it. (A program that sets OpenSSL up
/// itself before its first login decides that for OpenSSL: it should pass
/// OPENSSL_INIT_NO_ATEXIT too.) Signals that interrupt the library's system
/// calls (handlers installed without SA_RESTART, interval timers) neither end
/// nor fail a call.
///
/// A session is its login (the service's session cookie), not its
/// connection. Servers close a kept-alive connection after a few idle
/// seconds; before a request goes out, the library looks (without waiting
/// and without sending anything) whether the service has closed the
/// connection, or whether it has sat idle for at least one second less than
/// the service's last answer said it keeps it open (`Keep-Alive:
/// timeout=N`, which some servers send; half of N when N is under two
/// seconds), so that no request meets the close
/// on its way; if so it opens a new one (same host, proxy, time limits and
/// trust; the connection lines below on failure) and sends the request there
/// with the same cookie: no new login, nothing sent twice. An answer with
/// `Connection: close` (or an HTTP/1.0 answer) is read whole and its
/// connection closed; the next call opens a new one the same way. If no new
/// connection can be made, the call gives ERROR_COMMUNICATION, sends nothing
/// (GetLastFailure() says so) and the next call tries again.
///
/// A service may close a connection in the very instant a request goes out:
/// the request is written and not one byte of answer comes back. On a
/// connection that had carried an answer before, a request that only reads
/// (catalogues, pending work, results, orders of a date range, the
/// placeholder query, reports) is then sent once more on a new connection; a
/// request that changes something (login, logout, orders created, edited or
/// deleted, consumables, client information, free order numbers) is never
/// sent twice: it gives ERROR_COMMUNICATION, GetLastFailure() says that it
/// may or may not have reached the service, and the next call opens a new
/// connection. Each function says under "On the service" which it is;
/// docs/service-protocol.md lists them all with their requests.
///
/// Interim answers (`100 Continue`, `103 Early Hints`, any 1xx) are skipped
/// and the final answer is read. `101 Switching Protocols`, never asked for,
/// is an unreadable answer (ERROR_RESPONSE_PARSE).
///
/// A failure in the middle of an answer (the request not sent whole, the
/// answer cut short, unreadable, too large or stalled, or followed by bytes
/// that answer no request) closes the session's connection: the rest of that
/// answer could otherwise be taken for the next call's. Every later operation
/// then gives ERROR_COMMUNICATION and sends nothing until reconnect()
/// succeeds; logout() still ends the session on the service, on a new
/// connection. A complete answer with a status other than 200 keeps the
/// connection.
///
/// The exchange codes. Every operation that asks the service ends its
/// exchange in one of these, besides the codes of its own:
/// - 0: a complete answer with status 200.
/// - ERROR_COMMUNICATION: no connection, and none could be made (nothing is
///   sent); the request not sent whole, the answer cut short or stalled (the
///   connection is closed); a request that changes something met a
///   connection closing as it went out (see above); or a complete answer
///   with another status (the connection stays, and GetLastFailure() quotes
///   the status and the start of the answer).
/// - ERROR_RESPONSE_TOO_LARGE, ERROR_RESPONSE_PARSE: the answer too large
///   (interim answers counted), not HTTP, a 101, or followed by more bytes in
///   the same read (the connection is closed).
/// - ERROR_OUT_OF_MEMORY: memory ran out (the connection is closed when it
///   struck mid-answer).
/// - ERROR_ABORTED: the caller stopped the call with cancelCall() or its
///   progress handler before its answer was complete (the connection is
///   closed; the text returned is null).
///
/// An operation that returns a text returns null on failure, except where it
/// says that an unreadable answer (100, 101 or 102 from the reader) gives the
/// empty text "": release that like any other text. Decide by the code, not
/// by the text.
///
/// Stopping a call: cancelCall() from another thread, or a progress handler
/// (setProgressHandler()) that returns non-zero, ends the call in progress
/// with ERROR_ABORTED wherever it waits. The connection is then closed (part
/// of the request or answer may still be under way), no report file is
/// written, and GetLastFailure() says that the caller stopped it; call
/// reconnect() before the next operation, as after any failure that closed
/// the connection. Once an answer has been read whole it is the call's
/// result: a stop that comes with its last byte or later (a cancel, or the
/// handler's non-zero return at its last report) changes nothing for it, the
/// connection stays as the answer left it and the next call runs as usual.
/// When a stop, or the stall limit, ends a request that changes something
/// (see the list above) after it began to go out, the code stays the same
/// and GetLastFailure() adds that the request may or may not have reached
/// the service and was not sent again: the program should look before it
/// sends it once more.
///
/// Console: the library writes a few fixed lines on standard output and
/// standard error, each flushed at once; every function below names the
/// lines it writes. setLogHandler() sends them to the program instead, and
/// the environment variable `TANDREL_LOG` to a file as well. Setting up a
/// connection (session creation, reconnect(), a pool session's refill, a
/// call that replaces a connection the service closed) writes on standard
/// error `Cannot resolve host:
/// HOST`, a line end and a full stop when the lookup fails, or `Connect
/// failed: N TEXT.` (`Socket failed: N TEXT.`) with the system's error number
/// and text; on Windows a failed socket-layer start writes `WSAStartup
/// failed: N` on standard output; a lookup, connect, handshake or tunnel that
/// cancelCall() stopped writes nothing. No line ever holds a password or
/// session id.
#ifndef TANDREL_H_
#define TANDREL_H_

// The header serves C callers as well as C++ ones: for C the session is an
// opaque handle, and the two functions that speak C++ types (the report list
// of GetPrintResultAll, the string of SendClientInfo) are left out; their
// twins GetPrintResultAllC and SendClientInfoC take and give plain C values.
#ifdef __cplusplus
#include <cstdint>
#include <string>
#include <vector>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

/// Marks the library's exports. The library's own objects are built with
/// TANDREL_BUILDING_LIBRARY defined, so that on Windows they export what its
/// callers import.
#if defined(_WIN32)
#if defined(TANDREL_BUILDING_LIBRARY)
#define TANDREL_API __declspec(dllexport)
#else
#define TANDREL_API __declspec(dllimport)
#endif
#else
#define TANDREL_API __attribute__((visibility("default")))
#endif

/// The calling convention of every exported function: cdecl. 32-bit Windows
/// compilers know several and some default to another one (Delphi's
/// `register`, .NET's `StdCall`), so the header names it there, and a
/// declaration in another language states `cdecl` (Delphi) or
/// `CallingConvention.Cdecl` (.NET) to match. Elsewhere there is only one,
/// and the macro is empty. VexalInterface's virtual operations keep the
/// compiler's own convention for member functions (thiscall on 32-bit
/// Windows, the same in GCC and Microsoft's compilers).
#if defined(_WIN32) && !defined(_WIN64)
#define TANDREL_CALL __cdecl
#else
#define TANDREL_CALL
#endif

/// Seconds since 1970-01-01 00:00 UTC, signed 32-bit.
typedef int32_t time32;

/// What setProgressHandler() calls while an answer arrives; non-zero stops
/// the call.
typedef int(TANDREL_CALL* TandrelProgressHandler)(void* context, long long received,
                                                  long long expected);

/// What setLogHandler() calls for each line the library writes.
typedef void(TANDREL_CALL* TandrelLogHandler)(void* context, int level, const char* line);

/// Result codes. 0 is success. docs/result-codes.md tells, for each, which
/// calls give it and what a caller does next.
enum {
  ERROR_COMMUNICATION = 100,  ///< no connection, short write, broken, stalled or refused answer
  ERROR_RESPONSE_TOO_LARGE = 101,  ///< more than 52,428,800 bytes received for one response
  ERROR_RESPONSE_PARSE = 102,      ///< not an HTTP response we can use, or bytes after the answer
  ERROR_LOGIN = 103,               ///< the service did not accept the login
  ERROR_TLS_CONTEXT = 104,         ///< the TLS context could not be created
  ERROR_CONNECT = 105,             ///< host lookup, socket or TCP connect failed or timed out
  ERROR_TLS_SESSION = 106,         ///< the TLS session object could not be created
  ERROR_TLS_SOCKET = 107,          ///< the TLS session could not be attached to the socket
  ERROR_TLS_HANDSHAKE =
      108,  ///< handshake failed or timed out, certificate not trusted or wrong host
  ERROR_OUT_OF_MEMORY = 109,     ///< memory ran out; the session stays usable (without its
                                 ///< connection if this struck mid-answer: reconnect)
  ERROR_ABORTED = 110,           ///< the caller stopped the call: cancelCall() or a progress
                                 ///< handler's non-zero return; the connection is closed
  ERROR_UNKNOWN_CATALOG = 200,   ///< GetDictionary: not one of the known catalogues
  ERROR_TOO_MANY_ORDERS = 201,   ///< GetFreeOrders: more than 1000 numbers asked for
  ERROR_INVALID_ARGUMENT = 202,  ///< an argument the library refuses before sending anything
  ERROR_REPORT_LIST = 300,       ///< GetPrintResultAll: the report list is unreadable or empty,
                                 ///< or a report in it is damaged (that one is not written)
};

#ifdef __cplusplus

/// The service interface of a session.
///
/// The order of the virtual operations is part of the binary interface and
/// never changes. Callers may implement it themselves; the exported functions
/// then call their implementation (logout() then ends it without deleting
/// it). Each operation that has an export of the same name behaves exactly as
/// that export, which documents it, without its session argument. The
/// library's own sessions let several threads call in turn (see the top of
/// this file); an implementation of the caller's decides that for itself.
///
/// A C++ caller that keeps a session in a smart pointer gives it logout() as
/// its deleter, since the export releases the handle:
/// `std::unique_ptr<VexalInterface, decltype(&logout)> s(login(u, p, &code), &logout);`
/// Never `delete` a handle that the export logout() was given.
class VexalInterface {
 public:
  /// See the export ::GetDictionary().
  virtual char* GetDictionary(const char* catalogName, int* resultCode) = 0;
  /// See the export ::GetDictionaryConsumables().
  virtual char* GetDictionaryConsumables(int* resultCode) = 0;
  /// See the export ::GetFreeOrders().
  virtual char* GetFreeOrders(int count, int* resultCode) = 0;
  /// See the export ::CreateOrder().
  virtual char* CreateOrder(const char* text, int* resultCode) = 0;
  /// See the export ::CreateOrderConsumables().
  virtual char* CreateOrderConsumables(const char* text, int* resultCode) = 0;
  /// See the export ::EditOrder().
  virtual char* EditOrder(const char* text, int* resultCode) = 0;
  /// See the export ::DeleteOrder().
  virtual char* DeleteOrder(const char* orderNumber, int* resultCode) = 0;
  /// See the export ::GetResults().
  virtual char* GetResults(const char* orderNumber, int* resultCode) = 0;
  /// See the export ::GetPending().
  virtual char* GetPending(int* resultCode) = 0;
  /// See the export ::GetPrintResult().
  virtual int GetPrintResult(const char* reportId, const char* directory) = 0;
  /// As GetPrintResult(), but writes no line at all, and the request names
  /// the report by the first 10 bytes of `reportId` (the file name still
  /// holds it whole). No export: reachable only here.
  virtual int GetPrintResultQuiet(const char* reportId, const char* directory) = 0;
  /// See the export ::GetPrintResultAll().
  virtual std::vector<std::string> GetPrintResultAll(const char* reportId, const char* directory,
                                                     int* resultCode) = 0;
  /// See the export SendClientInfoC(): the same with each value its own
  /// std::string.
  virtual int SendClientInfo(const std::string& dbVersion, const std::string& updateTime) = 0;
  /// See the export ::GetOrders().
  virtual char* GetOrders(time32 startTime, time32 endTime, int* resultCode) = 0;
  /// A query the service keeps for later use: sends
  /// `GET /plugins/index.php?act=XXX & XXX=<number> 1` exactly so, spaces
  /// included. No export: reachable only here.
  /// @param number the parameter's value, in decimal
  /// @param[out] resultCode the exchange codes.
  /// @return the service's answer; "" after an unreadable answer; null after
  ///   any other failure. Writes no line.
  virtual char* GetPlaceholder(int number, int* resultCode) = 0;
  /// See the export ::reconnect().
  virtual int reconnect(int* resultCode) = 0;
  /// Ends the session as the export ::logout() does, but leaves this object
  /// allocated: it holds nothing afterwards, and the caller then deletes it.
  /// Only the export logout() both ends the session and releases the handle.
  virtual void logout() = 0;
  /// See the export ::GetNextOrder().
  virtual char* GetNextOrder(int* resultCode) = 0;
  /// Releases a text returned by any session, as FreeString() does; null is
  /// allowed.
  virtual void ReleaseString(char* text) = 0;
  /// Destroying a session that was not logged out ends it as logout() does.
  virtual ~VexalInterface() {}
};

extern "C" {

#else

/// A session, as C code sees it: a handle that only the functions below look
/// into. Programs in C (and other languages through the C functions) hold
/// the pointer that login(), login2() or getTransport() returned and hand it
/// back to every call, until logout() ends the session and releases it.
typedef struct VexalInterface VexalInterface;

#endif  // __cplusplus

/// Opens a session: connects to the service host (setServiceHost()), through
/// the proxy if one applies (setProxy()), within the connect time limit
/// (setTimeouts()), and logs in with `POST /login.php` (the form fields
/// `login` and `password`, percent-encoded).
///
/// A session is returned whatever happened; a failed one is still ended with
/// logout(), and reconnect() may try again.
/// @par On the service
/// Changes something: opens a session on the service.
/// @param userLogin the account's login
/// @param userPassword its password (kept by the session for reconnect() and
///   the refill thread, never written anywhere)
/// @param withPool true for a session that keeps a local stock of free order
///   numbers, as login2() opens; false as login() does
/// @param[out] resultCode 0 (connected and logged in); ERROR_CONNECT (lookup,
///   connect, proxy or its tunnel failed or timed out), ERROR_TLS_CONTEXT,
///   ERROR_TLS_SESSION, ERROR_TLS_SOCKET, ERROR_TLS_HANDSHAKE (not
///   connected); ERROR_LOGIN (the service refused the login: its login page,
///   a redirection without a session, a 4xx); ERROR_COMMUNICATION,
///   ERROR_RESPONSE_TOO_LARGE, ERROR_RESPONSE_PARSE (the login answer was
///   unusable, or a 5xx: the service or a server in front of it is out of
///   order, and GetLastFailure() names the status); ERROR_OUT_OF_MEMORY.
///   GetLastFailure() says why.
/// @return the session; null, with no line written and nothing sent, only
///   when `userLogin` or `userPassword` is null (ERROR_INVALID_ARGUMENT) or
///   there is no memory even for the session object (ERROR_OUT_OF_MEMORY).
/// @par Console
/// The connection lines (see the top of this file). With the pool, and only
/// when the login succeeded: `Create thread!` on standard error; the pool's
/// thread then writes `Number of folders N` (the numbers of the session's
/// account and host in the stock) on standard error every 10 seconds and,
/// when it refills, `Try to get 500 foldernos` on standard output.
TANDREL_API VexalInterface* TANDREL_CALL getTransport(const char* userLogin,
                                                      const char* userPassword, bool withPool,
                                                      int* resultCode);
/// getTransport() to a service host named for this session alone: the
/// process-wide setting (setServiceHost()) stays as it is and is not read,
/// so sessions to several services may be opened at once from several
/// threads. The session keeps its host for good: reconnect(), logout(), the
/// connections that replace one the service closed, and the pool's refill
/// thread all reach it, and the pool's numbers are kept for its account and
/// this host. Proxy (setProxy(), or the environment against this host's
/// name) and time limits are taken as getTransport() takes them.
/// @par On the service
/// Changes something: opens a session on the service.
/// @param host "host" (port 443) or "host:port", read as setServiceHost()
///   reads it (an IPv6 address in brackets)
/// @param userLogin the account's login
/// @param userPassword its password
/// @param withPool as for getTransport()
/// @param[out] resultCode the codes of getTransport(); ERROR_INVALID_ARGUMENT
///   for a null or empty host, one holding whitespace or control characters,
///   or a bad port, as setServiceHost() refuses them
/// @return the session; null, with no line written and nothing sent, only
///   for a host refused as above, a null `userLogin` or `userPassword`
///   (ERROR_INVALID_ARGUMENT), or no memory for the session object
///   (ERROR_OUT_OF_MEMORY).
/// @par Console
/// As getTransport().
TANDREL_API VexalInterface* TANDREL_CALL loginTo(const char* host, const char* userLogin,
                                                 const char* userPassword, bool withPool,
                                                 int* resultCode);
/// Opens a session without the local pool: getTransport() with `withPool`
/// false. Same codes and lines.
/// @par On the service
/// Changes something: opens a session on the service.
/// @param userLogin the account's login
/// @param userPassword its password
/// @param[out] resultCode as for getTransport()
/// @return the session (null only as getTransport() says).
TANDREL_API VexalInterface* TANDREL_CALL login(const char* userLogin, const char* userPassword,
                                               int* resultCode);
/// As login(), and the session keeps a local stock of free order numbers:
/// getTransport() with `withPool` true.
///
/// The stock lives in `orders.db` in the working directory, or in the folder
/// that setPoolFolder() named before the session was opened, shared safely by
/// any number of sessions and processes (a number is never handed out twice).
/// Each number is kept with the account (the login as given) and the service
/// host (the session's: as set with setServiceHost() or given to loginTo(),
/// letters without regard to case, with its port when not 443) it was issued
/// for, and only a session of that
/// account and host gets it; the same number may stand once for each.
/// A thread of the session's own tops the session's own numbers up with 500
/// whenever fewer than 100 remain, checking every 10 seconds over
/// connections of its own (same host, proxy and time limits), so
/// GetNextOrder() rarely waits for the service. The pool starts only when the
/// first login succeeds; without it (or when `orders.db` cannot be opened)
/// GetNextOrder() asks the service each time.
///
/// Numbers the service issued are never thrown away. The thread asks for a
/// batch only after a trial write has shown that `orders.db` would take it
/// (not while the file or its folder is read-only, or another program keeps
/// the file locked); it then asks again at its next check. A batch the file
/// still refuses (another program took the lock in between) is kept in
/// memory, handed out first by GetNextOrder() and stored at the next check;
/// no other batch is asked for meanwhile. logout() gives such numbers two
/// more seconds to be stored; numbers the file still refuses then are gone
/// with the session, as the service takes none back.
///
/// A file written by earlier versions of this library holds numbers without
/// their account and host. The first pool session that can write the file
/// rebuilds its table and keeps those numbers with an empty account and
/// host: they are never handed out, since no one can tell whose they are,
/// and stay in the file. Where the folder was only ever used by one account
/// on one service host, they can be given to it with the `sqlite3` tool:
/// `update orders set account = 'LOGIN', host = 'HOST' where account = '';`
/// (with the program stopped). Earlier versions of the library must not
/// share a folder with this one: they would hand out any account's numbers.
/// @par On the service
/// Changes something: opens a session on the service.
/// @param userLogin the account's login
/// @param userPassword its password
/// @param[out] resultCode as for getTransport()
/// @return the session (null only as getTransport() says).
TANDREL_API VexalInterface* TANDREL_CALL login2(const char* userLogin, const char* userPassword,
                                                int* resultCode);
/// Ends the session and releases the handle: stops the pool's thread (waiting
/// for a refill in progress), sends `GET /logout.php` with the session's
/// cookie, closes the connection and frees the handle itself. The logout goes
/// on the session's connection; on a new one (same host, proxy, time limits
/// and trust) when the service closed the last one between answers, and
/// also when a failure mid-exchange or a cancel left the session without a
/// connection: the session then still lives on the service, and is ended
/// there all the same, each wait of that new connection (connecting, sending,
/// the answer) within the connect limit. Nothing is sent for a session that
/// never logged in. How the logout fares is not reported: a logout that
/// cannot be sent or answered ends the session here all the same.
///
/// logout() is a call like the others: cancelCall() from another thread
/// stops its exchange, and the handle is released all the same. A
/// cancelCall() that starts before logout() returns is safe, whichever
/// moment of the logout it meets (see cancelCall()).
///
/// In a process other than the one that logged in (a forked child) it sends
/// nothing, waits for nothing and only lets go of that process's copy (see
/// the top of this file).
///
/// The handle must not be used again, deleted, or kept in a smart pointer
/// that deletes it (give the pointer logout() as its deleter instead). Texts
/// returned earlier stay valid. A session the caller implemented gets its
/// logout() called and is not deleted. Bounded by the session's time limits,
/// plus at most two seconds for `orders.db` when numbers fetched for the pool
/// are not stored yet (see login2()); another program's lock on the file does
/// not hold it up longer; cancelCall() ends its wait for the service.
/// @par On the service
/// Changes something: ends the session on the service.
/// @param session a live session, ended or failed alike; null does nothing
/// @par Console
/// In a pool session: `Start waiting...`, `End waiting...` and
/// `Thread terminated!` on standard error. The connection lines (see the top
/// of this file) when a new connection for the logout cannot be made.
TANDREL_API void TANDREL_CALL logout(VexalInterface* session);
/// Closes the connection, connects and logs in again, with the host, proxy
/// and time limits the session was created with. Never done by the library
/// on its own (a connection the service closed between answers is replaced
/// without a new login): call it after a failure that closed the connection
/// mid-exchange, or for a new login. It does not start a pool that the
/// first login could not start.
/// @par On the service
/// Changes something: opens a new session on the service.
/// @param session a live session
/// @param[out] resultCode the codes of getTransport(); ERROR_ABORTED when
///   cancelCall() stopped it (the session is then without a connection)
/// @return the same value as *resultCode.
/// @par Console
/// The connection lines (see the top of this file).
TANDREL_API int TANDREL_CALL reconnect(VexalInterface* session, int* resultCode);

/// Fetches a reference catalogue: sends
/// `GET /plugins/index.php?act=get-catalog&catalog=NAME`.
/// @par On the service
/// Only reads.
/// @param session a live session
/// @param catalogName "bio", "tests", "containertypes" or "panels", exactly
/// @param[out] resultCode 0; ERROR_UNKNOWN_CATALOG for another name (nothing
///   sent); ERROR_COMMUNICATION for any failed exchange, an unreadable answer
///   included, and without a connection whatever the name;
///   ERROR_ABORTED; ERROR_OUT_OF_MEMORY.
/// @return the catalogue as the service sends it (XML); null on any failure.
///   Writes no line.
TANDREL_API char* TANDREL_CALL GetDictionary(VexalInterface* session, const char* catalogName,
                                             int* resultCode);
/// Fetches the consumables catalogue: sends
/// `GET /plugins/index.php?act=get-consumable-dict`.
/// @par On the service
/// Only reads.
/// @param session a live session
/// @param[out] resultCode 0; ERROR_COMMUNICATION for any failed exchange, an
///   unreadable answer included; ERROR_ABORTED; ERROR_OUT_OF_MEMORY.
/// @return the catalogue as the service sends it (XML); null on any failure.
///   Writes no line.
TANDREL_API char* TANDREL_CALL GetDictionaryConsumables(VexalInterface* session, int* resultCode);
/// Asks the service for a block of free order numbers: sends
/// `GET /plugins/index.php?act=free-orders&n=COUNT`. The numbers are the
/// caller's; none goes into the local pool.
/// @par On the service
/// Changes something: the service issues the numbers, and never takes them
/// back.
/// @param session a live session
/// @param count how many numbers, at most 1000 (sent as given otherwise)
/// @param[out] resultCode the exchange codes; ERROR_TOO_MANY_ORDERS above
///   1000 (nothing sent).
/// @return the service's answer, an XML text in which each number (10
///   characters) follows an `<orderno>` tag; "" after an unreadable answer;
///   null after any other failure.
/// @par Console
/// `Try to get COUNT foldernos` on standard output, on every call, before
/// any check.
TANDREL_API char* TANDREL_CALL GetFreeOrders(VexalInterface* session, int count, int* resultCode);
/// Places an order: posts `text` unchanged to
/// `/plugins/index.php?act=request-add` (docs/service-protocol.md describes
/// the order text).
/// @par On the service
/// Changes something: places the order.
/// @param session a live session
/// @param text the order document
/// @param[out] resultCode the exchange codes.
/// @return the service's answer (XML); "" after an unreadable answer; null
///   after any other failure.
/// @par Console
/// When connected, the head of the request on standard error, up to the
/// cookie's name and without its value: `POST
/// /plugins/index.php?act=request-add HTTP/1.1`, CR LF, `Host: HOST`, CR LF,
/// `Cookie: PHPSESSID=`, then a line end.
TANDREL_API char* TANDREL_CALL CreateOrder(VexalInterface* session, const char* text,
                                           int* resultCode);
/// Uploads consumables data: posts `text` unchanged to
/// `/plugins/index.php?act=upload-consumable`.
/// @par On the service
/// Changes something: records the consumables.
/// @param session a live session
/// @param text the consumables document
/// @param[out] resultCode the exchange codes.
/// @return the service's answer; "" after an unreadable answer; null after
///   any other failure. Writes no line.
TANDREL_API char* TANDREL_CALL CreateOrderConsumables(VexalInterface* session, const char* text,
                                                      int* resultCode);
/// Changes an order: posts `text` unchanged to
/// `/plugins/index.php?act=request-edit`.
/// @par On the service
/// Changes something: changes the order.
/// @param session a live session
/// @param text the edited order document
/// @param[out] resultCode the exchange codes.
/// @return the service's answer (XML); "" after an unreadable answer; null
///   after any other failure. Writes no line.
TANDREL_API char* TANDREL_CALL EditOrder(VexalInterface* session, const char* text,
                                         int* resultCode);
/// Deletes an order: posts
/// `<request><order orderno="NUMBER" action="delete"/></request>` (after an
/// XML declaration; the number XML-escaped) to
/// `/plugins/index.php?act=request-delete`.
/// @par On the service
/// Changes something: deletes the order.
/// @param session a live session
/// @param orderNumber the order's number
/// @param[out] resultCode the exchange codes.
/// @return the service's answer (XML); "" after an unreadable answer; null
///   after any other failure. Writes no line.
TANDREL_API char* TANDREL_CALL DeleteOrder(VexalInterface* session, const char* orderNumber,
                                           int* resultCode);
/// Fetches an order's results: posts
/// `<request><orderno>NUMBER</orderno></request>` (after an XML declaration;
/// the number XML-escaped) to `/plugins/index.php?act=request-result`.
/// @par On the service
/// Reads, and marks the order's results collected: the order leaves the
/// pending work (GetPending()). Sending it twice is the same as once.
/// @param session a live session
/// @param orderNumber the order's number
/// @param[out] resultCode the exchange codes (an unknown order is the
///   service's refusal: ERROR_COMMUNICATION, GetLastFailure() quoting it).
/// @return the results (XML); "" after an unreadable answer; null after any
///   other failure. Writes no line.
TANDREL_API char* TANDREL_CALL GetResults(VexalInterface* session, const char* orderNumber,
                                          int* resultCode);
/// Fetches the pending work: sends `GET /plugins/index.php?act=pending`.
/// @par On the service
/// Only reads.
/// @param session a live session
/// @param[out] resultCode the exchange codes.
/// @return the pending orders (XML); "" after an unreadable answer; null
///   after any other failure. Writes no line.
TANDREL_API char* TANDREL_CALL GetPending(VexalInterface* session, int* resultCode);
/// Fetches the orders of a range of days: posts
/// `<request><date_start>D1</date_start><date_end>D2</date_end></request>`
/// (after an XML declaration) to `/plugins/index.php?act=request-orders`,
/// where D1 and D2 are the local calendar dates (`YYYY/MM/DD`) of the two
/// times; the time of day is not sent. Today's orders: both times now.
/// @par On the service
/// Only reads.
/// @param session a live session
/// @param startTime a moment on the first day
/// @param endTime a moment on the last day
/// @param[out] resultCode the exchange codes; ERROR_INVALID_ARGUMENT when
///   a time has no local calendar date (nothing sent).
/// @return the service's answer, an XML text; "" after an unreadable
///   answer; null after any other failure. Release it with FreeString().
///   Writes no line.
TANDREL_API char* TANDREL_CALL GetOrders(VexalInterface* session, time32 startTime,
                                         time32 endTime, int* resultCode);
/// Downloads one report and writes it as the file
/// `<directory>report#<reportId>.pdf`: sends
/// `GET /print.php?action=savereport&id=ID&logo&seal` (the id
/// percent-encoded).
///
/// The file is written whole or not at all (a temporary file beside it,
/// synced and renamed over it): an existing file keeps its old content
/// unless the new one was written whole.
/// @par On the service
/// Only reads (a report does not collect the results).
/// @param session a live session
/// @param reportId the report's id; it must be a file name on every system:
///   no `/`, `\`, `:` or control character, not a Windows device name (CON,
///   PRN, AUX, NUL, COM0-9, LPT0-9, in any case) before its first dot, and no
///   dot or blank at its end
/// @param directory put before the file name as it is, so it ends with a
///   separator (`reports/`); "" for the working directory
/// @return 0 (the file is written); ERROR_INVALID_ARGUMENT for an id that
///   cannot be a file name (nothing sent, GetLastFailure() says why); the
///   exchange codes (no file touched); ERROR_COMMUNICATION also for a status
///   200 answer with nothing to write (no body, or a body without a
///   Content-Type, which is not kept): the service sent no report, and an
///   existing file stays as it was; or the system's error number of a failed
///   file step (errno, or GetLastError() on Windows), GetLastFailure() naming
///   the file.
/// @par Console
/// On standard output: without a connection `PrivateVexal::GetPrintResult
/// return 1 of ERROR_COMMUNICATION`; after a failed send `... return 2 of
/// ERROR_COMMUNICATION`; after a complete answer `PrivateVexal::GetPrintResult.
/// Server status: STATUS`, then for a status other than 200 or an answer with
/// nothing to write `... return 3 of ERROR_COMMUNICATION`, else `Attempt to
/// create file:` and the path on a line of its own, then
/// `PrivateVexal::GetPrintResult - createFile success!` (or `error!`). An
/// unreadable answer writes nothing.
TANDREL_API int TANDREL_CALL GetPrintResult(VexalInterface* session, const char* reportId,
                                            const char* directory);
#ifdef __cplusplus
/// Downloads every report of an id and writes each as a PDF file:
/// `<directory><reportId><N>.pdf`, N counting the non-empty reports from 1.
///
/// Sends `GET /print.php?action=saveallreports&id=ID&logo&seal` with the
/// first 10 bytes of the id (percent-encoded); the answer is a JSON list of
/// Base64 texts, all read before any file is written. Each file is written
/// whole or not at all; a report whose Base64 text is damaged is not written.
/// Returns a C++ list: only callers built with the same compiler and standard
/// library can take it over; others call GetPrintResultAllC().
/// @par On the service
/// Only reads (a report does not collect the results).
/// @param session a live session
/// @param reportId the reports' id, under the rules of GetPrintResult();
///   also not COM or LPT, whose first file would be the device COM1 or LPT1
/// @param directory put before each file name as it is ("" for the working
///   directory)
/// @param[out] resultCode 0; ERROR_INVALID_ARGUMENT for an id that cannot
///   be a file name (nothing sent); the exchange codes (no file touched);
///   ERROR_REPORT_LIST when the list is unreadable or empty (no file
///   touched; a report whose text is empty or blanks only counts as none
///   and is never written as an empty file) or a report in it is damaged;
///   otherwise the system's error number of the first file that could not be
///   written.
/// @return the names of the files written whole, without the directory
///   (`7701.pdf`), in the list's order; possibly some even on failure.
/// @par Console
/// On standard output: without a connection `PrivateVexal::GetPrintResultAll
/// return error`; after a failed send `PrivateVexal::GetPrintResultAll return
/// ERROR_COMMUNICATION`; after a complete answer
/// `PrivateVexal::GetPrintResultAll. Server status: STATUS`, then for status
/// 200 `Can't parse json: REASON`, or each name written on a line of its own,
/// or `Files list is empty` when the list holds no report.
// Exported under its plain name like its neighbours, so C linkage, though it
// returns a C++ type: Clang warns of that at every include, which tells a C++
// caller nothing it can act on.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
TANDREL_API std::vector<std::string> TANDREL_CALL GetPrintResultAll(VexalInterface* session,
                                                                    const char* reportId,
                                                                    const char* directory,
                                                                    int* resultCode);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif
/// GetPrintResultAll() for every caller: the same request, files, lines and
/// codes, with the names of the files written returned as one text.
/// @par On the service
/// Only reads (a report does not collect the results).
/// @param session a live session
/// @param reportId the reports' id, under the rules of GetPrintResult();
///   also not COM or LPT, whose first file would be the device COM1 or LPT1
/// @param directory put before each file name as it is
/// @param[out] resultCode as for GetPrintResultAll()
/// @return each name followed by a line end (`771.pdf` LF `772.pdf` LF; ""
///   when none was written), so the number of line ends is the number of
///   files. Release it with FreeString(). Null only when memory runs out,
///   with ERROR_OUT_OF_MEMORY; the files already written then stay.
TANDREL_API char* TANDREL_CALL GetPrintResultAllC(VexalInterface* session, const char* reportId,
                                                  const char* directory, int* resultCode);
/// Reports the client's database version and its update time, each as its
/// own value: sends
/// `GET /plugins/index.php?act=send-info&db-version=V&update-time=T`, both
/// values percent-encoded (every byte but 0-9, A-Z and a-z). The service's
/// answer is dropped.
/// @par On the service
/// Changes something: records the client's version.
/// @param session a live session
/// @param dbVersion the client database's version
/// @param updateTime when the client database was last updated, as text
/// @return 0; ERROR_COMMUNICATION for any failed exchange, an unreadable
///   answer included; ERROR_INVALID_ARGUMENT for a null value (nothing
///   sent); ERROR_ABORTED; ERROR_OUT_OF_MEMORY. Writes no line.
TANDREL_API int TANDREL_CALL SendClientInfoC(VexalInterface* session, const char* dbVersion,
                                             const char* updateTime);
/// The number for a new order.
///
/// In a pool session (login2()), the lowest number of the session's own
/// account and service host in the local stock (a batch not stored yet
/// first), taken out for good, without asking the service. Otherwise, or when
/// the stock has none, one number asked of the service as
/// GetFreeOrders(session, 1) does.
/// @par On the service
/// From the local stock it sends nothing; when it asks the service, changes
/// something: the service issues the number.
/// @param session a live session
/// @param[out] resultCode 0; the exchange codes; ERROR_COMMUNICATION also
///   when the service's answer holds no order number. When the service's
///   number fails as well and the stock had none because it cannot be used
///   or refilled (`orders.db` read-only, locked by another program, not to be
///   opened), GetLastFailure() adds why after a "; ".
/// @return the order number, 10 characters; null on any failure.
/// @par Console
/// `Try to get 1 foldernos` on standard output when it asks the service.
TANDREL_API char* TANDREL_CALL GetNextOrder(VexalInterface* session, int* resultCode);

/// Releases a text returned by any function of this library; null is
/// allowed. Never release such a text with free() of another runtime or with
/// a language's own allocator. Safe from any thread.
/// @param text the text, or null
TANDREL_API void TANDREL_CALL FreeString(char* text);

/// Names the service for sessions created afterwards (before it is called:
/// the host the library was built for, port 443). A session keeps the
/// setting it was created with, across reconnect() too.
///
/// The Host header then carries the port; server name indication and the
/// certificate check use the host alone (an address is checked against the
/// certificate's IP addresses, and sent without server name). The host's
/// IPv6 and IPv4 addresses are tried in the order the system's resolver
/// gives them, until one connects; each address may take an equal share of
/// what is left of the connect limit, so one that drops connections silently
/// leaves time for the next. Safe from any thread.
/// @param host "host" (port 443) or "host:port" (port 1 to 65535); an IPv6
///   address in brackets: "[2001:db8::1]" or "[2001:db8::1]:8443", which
///   the Host header then carries as written
/// @return 0; ERROR_INVALID_ARGUMENT, changing nothing, for a null or empty
///   host, one holding whitespace or control characters, or a bad port;
///   ERROR_OUT_OF_MEMORY. Writes no line.
TANDREL_API int TANDREL_CALL setServiceHost(const char* host);

/// Names the folder where pool sessions (login2(), or getTransport() and
/// loginTo() with the pool) opened afterwards keep `orders.db`; sessions
/// already open keep the file they opened. Until it is called, and after a
/// null or empty folder, the working directory as it is when each session
/// opens. A service whose working directory is not its own (a Windows
/// service's is the system folder) names one here. Safe from any thread.
/// @param folder the folder, UTF-8, with or without a separator at its end
///   (`/var/lib/lab`, `/var/lib/lab/`, `C:\ProgramData\Lab\`); a relative
///   one is taken from the working directory when each session opens. It
///   must exist: the file is created in it, the folder is not.
/// @return 0; ERROR_INVALID_ARGUMENT, changing nothing, for a folder that
///   does not exist or is not a folder; ERROR_OUT_OF_MEMORY. Writes no line.
TANDREL_API int TANDREL_CALL setPoolFolder(const char* folder);

/// Sets the time limits of sessions created afterwards (and of the refill
/// thread's connections for them); 0 means no limit.
///
/// Running out of `connectMs` gives ERROR_CONNECT with `Connect failed: 110
/// Connection timed out.` on standard error, or ERROR_TLS_HANDSHAKE in the
/// handshake. Running out of `stallMs` gives ERROR_COMMUNICATION and closes
/// the connection (see the top of this file). Safe from any thread.
/// @param connectMs milliseconds for setting up a connection, from the host
///   lookup to the end of the TLS handshake, through a proxy and its tunnel
///   included (default 30000)
/// @param stallMs milliseconds one read or write may make no progress at all
///   (default 300000)
/// @return 0, or ERROR_INVALID_ARGUMENT, changing nothing, for a negative
///   value.
TANDREL_API int TANDREL_CALL setTimeouts(int connectMs, int stallMs);

/// Names the HTTP proxy that sessions created afterwards (and the refill
/// thread's connections for them) reach the service through.
///
/// Until it is called, a session takes the proxy from the environment as curl
/// does: https_proxy (or HTTPS_PROXY), unless the service host matches
/// no_proxy (or NO_PROXY: comma-separated host names and domain suffixes,
/// "*" for all). Through a proxy, the session asks it for a tunnel
/// (`CONNECT host:port`); TLS then runs inside the tunnel exactly as on a
/// direct connection, with the service's name and certificate. A proxy out of
/// reach gives ERROR_CONNECT with the usual `Connect failed` line; a proxy
/// that refuses the tunnel (403, 407 wrong or missing credentials, 502) gives
/// ERROR_CONNECT with no line, and GetLastFailure() names the proxy, its
/// status and reason; so does an unusable proxy in the environment. The
/// connect time limit covers the proxy and the tunnel. The proxy's
/// credentials never appear in any output or failure text. Safe from any
/// thread.
/// The proxy's own status, when it refuses, reaches GetLastFailure()
/// cleaned of control characters; interim (1xx) answers before its final one
/// are skipped, and lines ending in a bare line feed are understood.
/// @param url `http://host:port` or `http://user:password@host:port` (user
///   and password percent-decoded; without a port, 1080; an IPv6 address in
///   brackets, `http://[2001:db8::1]:3128`); "" for none,
///   whatever the environment says; null to let the environment decide again
/// @return 0; ERROR_INVALID_ARGUMENT, changing nothing, for a malformed URL
///   or a scheme other than http; ERROR_OUT_OF_MEMORY.
TANDREL_API int TANDREL_CALL setProxy(const char* url);

/// Tells the program how far the answers of a session's later calls have
/// come, so that it can show progress and let its user stop a long download.
///
/// The handler is called on the caller's own thread, from inside each call
/// whose answer is arriving (all operations that ask the service, a 50 MB
/// catalogue or report list included): at most about ten times a second
/// while the answer arrives, and once more when it is complete. Requests
/// going out (a large order) are not reported; cancelCall() stops them.
/// The handler must not call this session's operations; it may call
/// cancelCall().
/// @param session a live session; for a session the caller implemented it
///   does nothing
/// @param handler called as handler(context, received, expected):
///   `received` is the bytes of the answer's body so far, `expected` the
///   length the service announced or -1. A non-zero return stops the call:
///   it gives ERROR_ABORTED as cancelCall() does. At the last report the
///   answer is already whole and stays the call's result (see the top of
///   this file).
///   Null removes the handler.
/// @param context passed to the handler as it is, otherwise unused
/// @return 0; ERROR_INVALID_ARGUMENT for a null session. Writes no line.
TANDREL_API int TANDREL_CALL setProgressHandler(VexalInterface* session,
                                                TandrelProgressHandler handler, void* context);

/// Stops the call in progress on `session`, from any thread: the call ends
/// within about 100 ms wherever it waits (host lookup, connect, TLS
/// handshake, proxy, sending the request, waiting for or reading the
/// answer) and gives ERROR_ABORTED (see the top of this file). Calls that
/// start afterwards run as usual; reconnect() restores the connection.
///
/// The one function of a session that never waits for the call in progress
/// on another thread (see the top of this file), for a "Cancel" button; it
/// stops only that call, not the calls waiting their turn after it. It never ends the
/// session or releases the handle: logout() stays the caller's. Only the
/// session's own calls are stopped, not the pool's refill thread (whose work
/// no call waits for).
///
/// A handle may be given to cancelCall() until logout() on it has returned:
/// a cancelCall() that starts while logout() runs on another thread stops
/// the logout's exchange or finds the handle already let go and does
/// nothing; it never reads released memory. From the moment logout()
/// returns, the handle must no longer be given to cancelCall() (its address
/// may by then belong to a new session, whose call it would stop). In a
/// process other than the one that logged in it does nothing.
/// @param session a live session, or one whose logout() has not returned
///   yet; for a session the caller implemented it does nothing
/// @return 0, also when no call is in progress (nothing happens then);
///   ERROR_INVALID_ARGUMENT for a null session. Writes no line.
TANDREL_API int TANDREL_CALL cancelCall(VexalInterface* session);

/// Sends every line the library writes to the program instead of the
/// console, for programs that have a window and no console. Process-wide;
/// safe from any thread.
///
/// With a handler set, the library also reports one debug line per
/// exchange: method and target, the status (or how it failed), the bytes
/// sent and received, the milliseconds it took, the service's host and
/// port, and whether a connection was opened for it:
/// `GET /plugins/index.php?act=pending -> 200, 98 bytes out, 412 bytes in, 3
/// ms, lab.example.org:443, open connection`. No line, debug or not, ever
/// holds a password, session id, proxy credential or request body.
///
/// The handler is called on the thread that writes the line: the caller's
/// own, or a pool session's refill thread (login2()); lines from several
/// threads may come at the same time. It must not call setLogHandler() and
/// should return promptly.
///
/// The environment variable `TANDREL_LOG=FILE` keeps a log without code:
/// every line (debug lines included) is also appended to FILE as one line
/// with the UTC time and the thread's id, whatever handler is set
/// (`2026-12-16T13:15:36.123Z thread 4242 stderr: Connect failed: 111
/// Connection refused.`; line breaks inside a line as `\r` and `\n`). It is
/// read at the first line the library writes; a FILE that cannot be opened
/// is reported once on standard error (`TANDREL_LOG: cannot open FILE:
/// REASON; no log file is written`) and otherwise ignored.
/// @param handler called as handler(context, level, line): `level` 1 for a
///   line that would go to standard error, 2 for standard output, 3 for a
///   debug line; `line` one write of the library, UTF-8, without its final
///   line end (it may hold line breaks of its own, as the request head of
///   CreateOrder() does), valid only during the call. Null restores the
///   console.
/// @param context passed to the handler as it is, otherwise unused
/// @return 0. Once it returns, the handler it replaced is no longer called.
TANDREL_API int TANDREL_CALL setLogHandler(TandrelLogHandler handler, void* context);

/// The library's version and what it was built with, for support staff:
/// `1.1.0 (OpenSSL 3.0.11, SQLite 3.40.1, http-parser 2.9.4, Linux
/// x86_64)`. Safe from any thread.
/// @return the text; release it with FreeString(). Null only when memory
///   runs out. Writes no line.
TANDREL_API char* TANDREL_CALL GetLibraryVersion(void);

/// A description for people of the session's last failure: what failed and,
/// where known, the host and port, the system's error text, why a
/// certificate was refused, or the HTTP status and the start of the service's
/// own answer (`lab.example.org:443 answered 404 Not Found: ...`).
///
/// It never holds a password, session id or proxy credential, in any form
/// the library sends it (the password as typed and percent-encoded as the
/// login form carries it, the proxy's `user:password` in Base64): where the
/// quoted answer echoes one, `[hidden]` stands instead. A password shorter
/// than 8 bytes is hidden only where it stands as a word of its own, so that
/// a password such as `a` does not blank out every word holding that letter.
/// Call it on the session's own thread, between its operations.
/// @param session a live session
/// @return the description; the empty text when the last operation
///   succeeded, and for a session implemented by the caller. Release it with
///   FreeString(); null only when memory runs out.
TANDREL_API char* TANDREL_CALL GetLastFailure(VexalInterface* session);

/// The HTTP status of the service's answer to the session's last call, so
/// that a program tells "the service refused this request" (404 unknown
/// order, 400 malformed order: ERROR_COMMUNICATION, with this status) from
/// "the network failed" (ERROR_COMMUNICATION, with 0). Interim answers (1xx)
/// do not count; a read-only request sent once more on a new connection
/// gives the status of its second answer. After the session's creation and
/// reconnect(), the status of the login's answer.
/// @param session a live session
/// @return the status (200 after a success); 0 when the last call got no
///   complete answer (no connection, a refused or cut connection, an answer
///   unreadable or too large, a cancel or stall before the answer was
///   whole), sent nothing (an argument refused, a number from the local pool,
///   a forked child's call), for a session the caller implemented, and for a
///   null session. Waits for a call in progress on another thread (see the
///   top of this file). Writes no line.
TANDREL_API int TANDREL_CALL GetLastStatus(VexalInterface* session);

#ifdef __cplusplus
}  // extern "C"

/// Reports the client's database version and update time, both as `info`:
/// SendClientInfoC(session, info, info). An export with C++ linkage: only
/// callers built with the same compiler and standard library can call it.
/// @par On the service
/// Changes something: records the client's version.
/// @param session a live session
/// @param info sent as both values
/// @return the codes of SendClientInfoC().
TANDREL_API int TANDREL_CALL SendClientInfo(VexalInterface* session, const std::string& info);
#endif

#endif  // TANDREL_H_
