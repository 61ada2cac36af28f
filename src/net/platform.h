// The few operating-system calls that differ between platforms: the socket
// layer's start-up and clean-up (needed on Windows only), the socket modes
// and waits that bound every connect, read and write in time, and error
// texts. Safe from any thread.
#ifndef TANDREL_NET_PLATFORM_H_
#define TANDREL_NET_PLATFORM_H_

#include <cstddef>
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

// The system's text for an errno value.
std::string errorText(int errorNumber);

// The error number of the last failed socket call on this thread.
int lastSocketError();

// Puts `socket` into non-blocking mode, so that no call on it can hold the
// thread beyond the limits that waitForSocket() enforces. Returns 0 or the
// system's error number.
int setNonBlocking(int socket);

// Turns on TCP keep-alive probes: after 60 s without traffic, a probe every
// 10 s, and the connection is declared dead after 6 unanswered ones, so a
// peer that vanished (or a network that died) ends a wait instead of holding
// it. Best effort: a system that refuses an option keeps its own defaults.
void enableKeepAlive(int socket);

// Why a wait ended.
enum class SocketWait {
  kReady,     // the socket can be read (or written) now, or has an error to report
  kTimedOut,  // nothing happened within the time given
  kFailed,    // the wait itself failed; lastSocketError() tells why
};

// Waits until `socket` can be read (or, with `forWrite`, written), for at
// most `timeoutMs` milliseconds (negative: no limit). A signal that
// interrupts the wait does not end it: it goes on for the time left.
SocketWait waitForSocket(int socket, bool forWrite, int timeoutMs);

// Starts connecting the non-blocking `socket` to `address`. Returns 0 when
// the connection is made or under way (waitForSocket(forWrite) then tells
// when it is done and connectResult() how it went), or the error number.
int startConnect(int socket, const void* address, unsigned addressLength);

// The outcome of a connect started with startConnect(): 0 or the error number.
int connectResult(int socket);

// Closes a socket; -1 is ignored.
void closeSocket(int socket);

}  // namespace tandrel

#endif  // TANDREL_NET_PLATFORM_H_
