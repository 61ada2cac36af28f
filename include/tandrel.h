// libTandrel: a client for the laboratory web service.
//
// A calling program opens a session with login(), login2() or getTransport(),
// calls the operations below (each makes one HTTPS request on the session's
// persistent TLS connection) and ends the session with logout().
//
// Ownership: every char* text an operation returns belongs to the caller, is
// independent of the session (it stays valid after logout) and is released
// with FreeString(). Text arguments are only read during the call.
//
// Threading: a session serves one call at a time; separate sessions may be
// used from separate threads. setServiceHost(), setTimeouts(), setProxy()
// and FreeString() are safe from any thread at any time.
//
// Failures are reported by result codes (the ERROR_ values below), never by
// exceptions, and GetLastFailure() describes the last one for people.
//
// Time limits: setting up a connection (host lookup, TCP connect, TLS
// handshake) may take 30 seconds in all, and a read or write may go 300
// seconds without any progress, unless setTimeouts() says otherwise. Every
// connection also sends TCP keep-alive probes after 60 idle seconds, so a
// vanished service ends a wait. Signals that interrupt the library's system
// calls (handlers installed without SA_RESTART, interval timers) neither end
// nor fail a call.
//
// A failure in the middle of an answer (the request not sent whole, the
// answer cut short, unreadable, too large or stalled) closes the session's
// connection: the rest of that answer could otherwise be taken for the next
// call's. Every later operation then gives ERROR_COMMUNICATION and sends
// nothing, and logout() sends nothing, until reconnect() succeeds. A complete
// answer with a status other than 200 keeps the connection.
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

// The library's own objects are built with TANDREL_BUILDING_LIBRARY defined,
// so that on Windows they export what its callers import.
#if defined(_WIN32)
#if defined(TANDREL_BUILDING_LIBRARY)
#define TANDREL_API __declspec(dllexport)
#else
#define TANDREL_API __declspec(dllimport)
#endif
#else
#define TANDREL_API __attribute__((visibility("default")))
#endif

// Seconds since 1970-01-01 00:00 UTC, signed 32-bit.
typedef int32_t time32;

// Result codes. 0 is success.
enum {
  ERROR_COMMUNICATION = 100,       // no connection, short write, broken, stalled or refused answer
  ERROR_RESPONSE_TOO_LARGE = 101,  // more than 52,428,800 bytes received for one response
  ERROR_RESPONSE_PARSE = 102,      // the bytes received are not an HTTP response
  ERROR_LOGIN = 103,               // the service did not accept the login
  ERROR_TLS_CONTEXT = 104,         // the TLS context could not be created
  ERROR_CONNECT = 105,             // host lookup, socket or TCP connect failed or timed out
  ERROR_TLS_SESSION = 106,         // the TLS session object could not be created
  ERROR_TLS_SOCKET = 107,          // the TLS session could not be attached to the socket
  ERROR_TLS_HANDSHAKE = 108,       // handshake failed or timed out, certificate not trusted or wrong host
  ERROR_OUT_OF_MEMORY = 109,       // memory ran out; the session stays usable (without its
                                   // connection if this struck mid-answer: reconnect)
  ERROR_UNKNOWN_CATALOG = 200,     // GetDictionary: not one of the known catalogues
  ERROR_TOO_MANY_ORDERS = 201,     // GetFreeOrders: more than 1000 numbers asked for
  ERROR_INVALID_ARGUMENT = 202,    // an argument the library refuses before sending anything
  ERROR_REPORT_LIST = 300,         // GetPrintResultAll: the report list is unreadable or empty,
                                   // or a report in it is damaged (that one is not written)
};

#ifdef __cplusplus

// The service interface of a session. The order of the virtual operations is
// part of the binary interface and never changes. Callers may implement it
// themselves; the exported functions then call their implementation.
class VexalInterface {
 public:
  virtual char* GetDictionary(const char* catalogName, int* resultCode) = 0;
  virtual char* GetDictionaryConsumables(int* resultCode) = 0;
  virtual char* GetFreeOrders(int count, int* resultCode) = 0;
  virtual char* CreateOrder(const char* text, int* resultCode) = 0;
  virtual char* CreateOrderConsumables(const char* text, int* resultCode) = 0;
  virtual char* EditOrder(const char* text, int* resultCode) = 0;
  virtual char* DeleteOrder(const char* orderNumber, int* resultCode) = 0;
  virtual char* GetResults(const char* orderNumber, int* resultCode) = 0;
  virtual char* GetPending(int* resultCode) = 0;
  virtual int GetPrintResult(const char* reportId, const char* directory) = 0;
  virtual int GetPrintResultQuiet(const char* reportId, const char* directory) = 0;
  virtual std::vector<std::string> GetPrintResultAll(const char* reportId,
                                                     const char* directory,
                                                     int* resultCode) = 0;
  virtual int SendClientInfo(const std::string& dbVersion, const std::string& updateTime) = 0;
  virtual char* GetOrders(time32 startTime, time32 endTime, int* resultCode) = 0;
  virtual char* GetPlaceholder(int number, int* resultCode) = 0;
  virtual int reconnect(int* resultCode) = 0;
  virtual void logout() = 0;
  virtual char* GetNextOrder(int* resultCode) = 0;
  virtual void ReleaseString(char* text) = 0;
  virtual ~VexalInterface() {}
};

extern "C" {

#else

// To C a session is a handle that only the functions below look into.
typedef struct VexalInterface VexalInterface;

#endif  // __cplusplus

// Sessions. Each returns a session whatever happened; *resultCode tells
// whether it is connected and logged in (0) or what failed, and
// GetLastFailure() why. Only when there is no memory even for the session
// object is null returned, with ERROR_OUT_OF_MEMORY.
TANDREL_API VexalInterface* getTransport(const char* userLogin, const char* userPassword,
                                         bool withPool, int* resultCode);
TANDREL_API VexalInterface* login(const char* userLogin, const char* userPassword,
                                  int* resultCode);
// As login(), and the session keeps a local stock of free order numbers.
TANDREL_API VexalInterface* login2(const char* userLogin, const char* userPassword,
                                   int* resultCode);
// Ends the session: stops its background work, logs out, closes the connection.
// The session must not be used again.
TANDREL_API void logout(VexalInterface* session);
// Closes the connection, connects and logs in again. Returns *resultCode.
TANDREL_API int reconnect(VexalInterface* session, int* resultCode);

// Operations: see VexalInterface.
TANDREL_API char* GetDictionary(VexalInterface* session, const char* catalogName,
                                int* resultCode);
TANDREL_API char* GetDictionaryConsumables(VexalInterface* session, int* resultCode);
TANDREL_API char* GetFreeOrders(VexalInterface* session, int count, int* resultCode);
TANDREL_API char* CreateOrder(VexalInterface* session, const char* text, int* resultCode);
TANDREL_API char* CreateOrderConsumables(VexalInterface* session, const char* text,
                                         int* resultCode);
TANDREL_API char* EditOrder(VexalInterface* session, const char* text, int* resultCode);
TANDREL_API char* DeleteOrder(VexalInterface* session, const char* orderNumber,
                              int* resultCode);
TANDREL_API char* GetResults(VexalInterface* session, const char* orderNumber,
                             int* resultCode);
TANDREL_API char* GetPending(VexalInterface* session, int* resultCode);
TANDREL_API int GetPrintResult(VexalInterface* session, const char* reportId,
                               const char* directory);
#ifdef __cplusplus
// Returns a C++ list: only callers built with the same compiler and standard
// library can take it over.
TANDREL_API std::vector<std::string> GetPrintResultAll(VexalInterface* session,
                                                       const char* reportId,
                                                       const char* directory,
                                                       int* resultCode);
#endif
// GetPrintResultAll for every caller: the same files, lines and result code,
// with the names of the files written returned as one text, each name
// followed by "\n" ("771.pdf\n772.pdf\n"; the empty text when none was
// written), so the number of line ends is the number of files. Release it
// with FreeString(). Null only when memory runs out, with
// ERROR_OUT_OF_MEMORY; the files already written then stay.
TANDREL_API char* GetPrintResultAllC(VexalInterface* session, const char* reportId,
                                     const char* directory, int* resultCode);
// Reports the client's database version and its update time, each as its
// own value. Returns 0, ERROR_COMMUNICATION or ERROR_OUT_OF_MEMORY.
TANDREL_API int SendClientInfoC(VexalInterface* session, const char* dbVersion,
                                const char* updateTime);
TANDREL_API char* GetNextOrder(VexalInterface* session, int* resultCode);

// Releases a text returned by any operation; null is allowed.
TANDREL_API void FreeString(char* text);

// Names the service for sessions created afterwards: "host" (port 443) or
// "host:port" (port 1 to 65535). The Host header then carries the port;
// server name indication and the certificate check use the host alone. A
// host with several addresses is tried address by address until one
// connects. Returns 0, or ERROR_INVALID_ARGUMENT for an empty host, one
// holding whitespace or control characters, or a bad port. Safe from any
// thread.
TANDREL_API int setServiceHost(const char* host);

// Sets the time limits of sessions created afterwards (and of the refill
// thread's connections for them), in milliseconds; 0 means no limit.
// `connectMs` bounds setting up a connection, from the host lookup to the end
// of the TLS handshake (default 30000): running out gives ERROR_CONNECT with
// "Connect failed: 110 Connection timed out." on standard error, or
// ERROR_TLS_HANDSHAKE in the handshake. `stallMs` bounds how long one read or
// write may make no progress at all (default 300000): running out gives
// ERROR_COMMUNICATION and closes the connection (see above). Returns 0, or
// ERROR_INVALID_ARGUMENT, changing nothing, for a negative value. Safe from
// any thread.
TANDREL_API int setTimeouts(int connectMs, int stallMs);

// Names the HTTP proxy that sessions created afterwards (and the refill
// thread's connections for them) reach the service through:
// "http://host:port" or "http://user:password@host:port" (user and password
// percent-decoded; without a port, 1080), or "" for none, whatever the
// environment says. Until it is called, a session takes the proxy from the
// environment as curl does: https_proxy (or HTTPS_PROXY), unless the service
// host matches no_proxy (or NO_PROXY: comma-separated host names and domain
// suffixes, "*" for all). Through a proxy, the session asks it for a tunnel
// ("CONNECT host:port"); TLS then runs inside the tunnel exactly as on a
// direct connection, with the service's name and certificate. A proxy out of
// reach gives ERROR_CONNECT with the usual "Connect failed" line; a proxy
// that refuses the tunnel (403, 407 wrong or missing credentials, 502) gives
// ERROR_CONNECT with no line, and GetLastFailure() names the proxy, its
// status and reason. The connect time limit covers the proxy and the tunnel.
// The proxy's credentials never appear in any output or failure text.
// Returns 0, or ERROR_INVALID_ARGUMENT, changing nothing, for a malformed
// URL or a scheme other than http. Null lets the environment decide again.
// Safe from any thread.
TANDREL_API int setProxy(const char* url);

// A description for people of the session's last failure: what failed and,
// where known, the host and port, the system's error text, why a
// certificate was refused, or the HTTP status and the start of the service's
// own answer. The empty text when the last operation succeeded. It never
// holds a password or session id. Release it with FreeString(); null only
// when memory runs out. A session implemented by the caller gives the empty
// text. Call it on the session's own thread, between its operations.
TANDREL_API char* GetLastFailure(VexalInterface* session);

#ifdef __cplusplus
}  // extern "C"

// Reports the client's database version and update time; both carry `info`.
TANDREL_API int SendClientInfo(VexalInterface* session, const std::string& info);
#endif

#endif  // TANDREL_H_
