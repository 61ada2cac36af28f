// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The operating-system calls that differ between POSIX systems and Windows:
// the socket layer's start-up and clean-up (needed on Windows only), making
// sockets and the modes and waits that bound every connect, read and write
// in time, sending without SIGPIPE, error numbers and their texts, the local
// calendar and the system's trusted roots. Everything else in the library is
// the same on both; files are in platform/files.h. Implemented once per
// system: platform/platform_posix.cpp and platform/platform_win32.cpp.
//
// Error numbers are the system's own: errno values on POSIX, Winsock and
// Win32 error values on Windows. Sockets are ints on both; -1 stands for
// none. Safe from any thread.
#ifndef TANDREL_PLATFORM_PLATFORM_H_
#define TANDREL_PLATFORM_PLATFORM_H_

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace tandrel {

// Starts the socket layer. Returns 0, or the platform's failure value.
int socketLayerStartup();

// Undoes one socketLayerStartup().
void socketLayerCleanup();

// Tells the system that `size` bytes at `data`, not yet written, will be
// filled whole: large buffers are then backed by large pages, which saves
// most of the cost of faulting in a 50 MB answer page by page. Small buffers
// are left alone. Only a hint; nothing changes if the system declines.
void adviseLargeBuffer(void* data, size_t size);

// The system's text for one of its error numbers, in the system's language,
// as a phrase without a final full stop: "Connection timed out".
std::string errorText(int errorNumber);

// The error number of a connect or wait that ran out of time (ETIMEDOUT,
// WSAETIMEDOUT).
int timedOutError();

// The error number of the last failed socket call on this thread.
int lastSocketError();

// The text for a failure code of getaddrinfo().
std::string lookupErrorText(int status);

// A new TCP socket of `family` (AF_INET or AF_INET6), already non-blocking
// and not inherited by programs the process starts, or -1 with
// lastSocketError() telling why.
int openStreamSocket(int family);

// Sends up to `length` bytes on the connected `socket`, made again when a
// signal interrupts it. A peer that has closed the connection fails the call
// (EPIPE) without raising SIGPIPE, and the process's signal settings stay
// untouched. Returns the number of bytes sent, or -1 with lastSocketError()
// telling why.
int sendNoSignal(int socket, const char* data, int length);

// Receives up to `length` bytes from the connected `socket`, made again when
// a signal interrupts it. Returns how many (0 when the peer closed the
// connection), or -1 with lastSocketError() telling why.
int receiveSome(int socket, char* data, int length);

// Whether a socket call failed with `error` only because the non-blocking
// socket was not ready: wait for it and try again.
bool wouldBlock(int error);

// Puts `socket` into non-blocking mode, so that no call on it can hold the
// thread beyond the limits that waitForSocket() enforces. Returns 0 or the
// system's error number.
int setNonBlocking(int socket);

// Turns on TCP keep-alive probes: after 60 s without traffic, a probe every
// 10 s, and the connection is declared dead after 6 unanswered ones, so a
// peer that vanished (or a network that died) ends a wait instead of holding
// it. Best effort: a system that refuses an option keeps its own defaults.
void enableKeepAlive(int socket);

// Sends each write at once instead of holding small ones back until the
// peer has acknowledged the last (Nagle's algorithm): a request's head and
// body, or a TLS record written after another, would otherwise wait for the
// peer's delayed acknowledgement, up to 40 ms (200 ms on Windows) a round
// trip. Best effort, like enableKeepAlive().
void sendWithoutDelay(int socket);

// Keeps the library in memory until the process ends, even after the host
// program unloads it (dlclose, FreeLibrary): a lookup that outlived its time
// limit, or a refill thread, may still be running code of the library then.
// On Linux the library is linked with `-z nodelete`, which does the same for
// every load, so this does nothing there; Windows has no such link option
// and pins the DLL here. Call before the library starts a thread of its own.
// Safe from any thread; the first call does the work.
void keepLibraryLoaded();
// A signal that one thread raises to end another thread's socket waits at
// once: the read end of a non-blocking pipe on POSIX, a manual-reset event on
// Windows. Closing a socket under a thread that waits on it is not safe on
// either system, which is why a wait watches this beside its socket. Raised
// stays raised until lowered, so a raise that comes between two waits ends
// the next one. raiseWakeUp() is safe from any thread; the rest belong to the
// owner.
struct WakeUp {
  std::intptr_t handles[2] = {-1, -1};  // -1: none
};

// Makes a wake-up, lowered. False when the system has no descriptor or event
// to spare; *wake then stays empty and waits simply do not watch it.
bool openWakeUp(WakeUp* wake);

// Releases it; an empty one is ignored.
void closeWakeUp(WakeUp* wake);

// Raises it: waits that watch it end, now and later, until it is lowered.
void raiseWakeUp(const WakeUp& wake);

// Lowers it again.
void lowerWakeUp(const WakeUp& wake);

// Why a wait ended.
enum class SocketWait {
  kReady,     // the socket can be read (or written) now, or has an error to report
  kTimedOut,  // nothing happened within the time given
  kFailed,    // the wait itself failed; lastSocketError() tells why
  kWoken,     // the wake-up it watched was raised
};

// Waits until `socket` can be read (or, with `forWrite`, written), for at
// most `timeoutMs` milliseconds (negative: no limit), or until `wake` (when
// given and not empty) is raised. A signal that interrupts the wait does not
// end it: it goes on for the time left.
SocketWait waitForSocket(int socket, bool forWrite, int timeoutMs,
                         const WakeUp* wake = nullptr);

// The value of the environment variable `name` as UTF-8; "" when it is not
// set. Windows keeps the environment in UTF-16 and is asked for it so: the
// C runtime's getenv() would give it in the ANSI code page, where a folder
// named in another alphabet (Cyrillic on a Western system) turns into
// question marks.
std::string environmentVariable(const char* name);

// This thread's number as the system counts it (what debuggers and process
// viewers show).
unsigned long currentThreadId();

// The system and processor the library was built for: "Linux x86_64",
// "Windows x64".
const char* platformName();

// Starts connecting the non-blocking `socket` to `address`. Returns 0 when
// the connection is made or under way (waitForSocket(forWrite) then tells
// when it is done and connectResult() how it went), or the error number.
int startConnect(int socket, const void* address, unsigned addressLength);

// The outcome of a connect started with startConnect(): 0 or the error number.
int connectResult(int socket);

// Closes a socket; -1 is ignored.
void closeSocket(int socket);

// Breaks `instant` down into the local calendar of the process's time zone.
// Returns false when the system cannot (an instant outside its range).
bool localCalendarTime(std::time_t instant, std::tm* calendar);

// Adds the roots the system itself trusts to `ctx`'s store, beside those
// SSL_CTX_set_default_verify_paths() loads (SSL_CERT_FILE, SSL_CERT_DIR or
// OpenSSL's own directory). POSIX systems keep their roots where OpenSSL
// looks already, so this adds nothing there; Windows keeps them in its
// certificate stores, which OpenSSL does not read. Roots that cannot be read
// are skipped; nothing is left in OpenSSL's error queue.
void addSystemRoots(SSL_CTX* ctx);

}  // namespace tandrel

#endif  // TANDREL_PLATFORM_PLATFORM_H_
