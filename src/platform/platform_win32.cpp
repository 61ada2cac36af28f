// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Winsock must be started before the first socket and may be cleaned up
// after; waits are select(), and the wake-up that ends them early is an
// event. Error numbers are Winsock's and Win32's, and their texts come from
// the system in its own language.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// <winsock2.h> comes first: after <windows.h> it would clash with the old
// <winsock.h> that one pulls in.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <wincrypt.h>
#include <windows.h>
#include <ws2tcpip.h>
// clang-format on

// <wincrypt.h> names some of its constants as OpenSSL names its types.
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>

namespace tandrel {

int socketLayerStartup() {
  WSADATA data;
  return WSAStartup(0x0202, &data);
}

void socketLayerCleanup() { WSACleanup(); }

// Windows offers no hint for a buffer about to be filled whole.
void adviseLargeBuffer(void*, size_t) {}

std::string errorText(int errorNumber) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(errorNumber), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                   nullptr);
    if (size > 0) {
      message.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0], size, nullptr,
                          nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  // Windows ends its messages with a full stop and a line end; the texts are
  // phrases that go inside sentences, as they are on POSIX systems.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Unknown error " + std::to_string(errorNumber) : message;
}

int timedOutError() { return WSAETIMEDOUT; }

int lastSocketError() { return WSAGetLastError(); }

// getaddrinfo() fails with Winsock error numbers (gai_strerror() is not safe
// from several threads here).
std::string lookupErrorText(int status) { return errorText(status); }

int setNonBlocking(int socket) {
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0 ? 0 : WSAGetLastError();
}

// A SOCKET is a kernel handle, whose value always fits in 32 bits, so it
// travels as an int like a POSIX descriptor; OpenSSL's socket BIO keeps it as
// an int as well. INVALID_SOCKET becomes -1.
int openStreamSocket(int family) {
  SOCKET made = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) return -1;
  int socket = static_cast<int>(made);
  int error = setNonBlocking(socket);
  if (error != 0) {
    closesocket(made);
    WSASetLastError(error);
    return -1;
  }
  return socket;
}

// Windows has no SIGPIPE: a send on a closed connection just fails, and no
// signal interrupts it.
int sendNoSignal(int socket, const char* data, int length) {
  return send(static_cast<SOCKET>(socket), data, length, 0);
}

int receiveSome(int socket, char* data, int length) {
  return recv(static_cast<SOCKET>(socket), data, length, 0);
}

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }

void enableKeepAlive(int socket) {
  // Idle 60 s, then a probe every 10 s; Windows itself gives up after 10.
  tcp_keepalive settings{1, 60000, 10000};
  DWORD returned = 0;
  WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
           &returned, nullptr, nullptr);
}

void sendWithoutDelay(int socket) {
  const BOOL on = TRUE;
  setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY,
             reinterpret_cast<const char*>(&on), sizeof on);
}

void keepLibraryLoaded() {
  // The module that holds this very function, pinned: FreeLibrary() then
  // leaves it mapped until the process ends. A statically linked program has
  // no module of its own to pin and is never unloaded anyway.
  static const bool pinned = [] {
    HMODULE module = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&keepLibraryLoaded), &module) != 0;
  }();
  (void)pinned;
}

namespace {

SocketWait selectOnce(SOCKET handle, bool forWrite, int timeoutMs) {
  // select() rather than WSAPoll(): before Windows 10 version 2004, WSAPoll()
  // never reported a connect that failed, so a refused connection would wait
  // out the whole limit. select() reports it in the exception set. Windows has
  // no signals that interrupt a wait, so one call is enough.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(handle, &ready);
  FD_SET(handle, &failed);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored on Windows.
  int count = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed,
                     timeoutMs < 0 ? nullptr : &limit);
  if (count > 0) return SocketWait::kReady;
  return count == 0 ? SocketWait::kTimedOut : SocketWait::kFailed;
}

WSAEVENT eventOf(const WakeUp& wake) { return reinterpret_cast<WSAEVENT>(wake.handles[0]); }

}  // namespace

bool openWakeUp(WakeUp* wake) {
  WSAEVENT event = WSACreateEvent();  // manual reset, lowered
  if (event == WSA_INVALID_EVENT) return false;
  wake->handles[0] = reinterpret_cast<std::intptr_t>(event);
  return true;
}

void closeWakeUp(WakeUp* wake) {
  if (wake->handles[0] != -1) WSACloseEvent(eventOf(*wake));
  wake->handles[0] = -1;
}

void raiseWakeUp(const WakeUp& wake) {
  if (wake.handles[0] != -1) WSASetEvent(eventOf(wake));
}

void lowerWakeUp(const WakeUp& wake) {
  if (wake.handles[0] != -1) WSAResetEvent(eventOf(wake));
}

SocketWait waitForSocket(int socket, bool forWrite, int timeoutMs, const WakeUp* wake) {
  const SOCKET handle = static_cast<SOCKET>(socket);
  if (wake == nullptr || wake->handles[0] == -1) return selectOnce(handle, forWrite, timeoutMs);
  // select() cannot watch an event, so the socket's own readiness is turned
  // into a second event for the length of the wait. Readiness is still
  // judged by select() (it alone sees a failed connect reliably), and the
  // wait is cut into short slices that ask select() again, so that a
  // network event Windows records only on an edge can never be missed.
  constexpr DWORD kSliceMs = 100;
  WSAEVENT network = WSACreateEvent();
  if (network == WSA_INVALID_EVENT) return selectOnce(handle, forWrite, timeoutMs);
  const long events = forWrite ? (FD_WRITE | FD_CONNECT | FD_CLOSE) : (FD_READ | FD_CLOSE);
  SocketWait outcome = SocketWait::kFailed;
  if (WSAEventSelect(handle, network, events) == 0) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    WSAEVENT both[2] = {eventOf(*wake), network};
    for (;;) {
      if (WSAWaitForMultipleEvents(1, both, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0) {
        outcome = SocketWait::kWoken;
        break;
      }
      outcome = selectOnce(handle, forWrite, 0);
      if (outcome != SocketWait::kTimedOut) break;
      DWORD slice = kSliceMs;
      if (timeoutMs >= 0) {
        ULONGLONG now = GetTickCount64();
        if (now >= end) break;
        if (end - now < slice) slice = static_cast<DWORD>(end - now);
      }
      DWORD which = WSAWaitForMultipleEvents(2, both, FALSE, slice, FALSE);
      if (which == WSA_WAIT_FAILED) {
        outcome = SocketWait::kFailed;
        break;
      }
      WSAResetEvent(network);
    }
    // Back to a plain socket; it stays non-blocking, as it already was.
    int error = WSAGetLastError();
    WSAEventSelect(handle, nullptr, 0);
    WSASetLastError(error);
  }
  WSACloseEvent(network);
  return outcome;
}

std::string environmentVariable(const char* name) {
  std::wstring wideName;
  for (const char* c = name; *c != '\0'; ++c) wideName += static_cast<wchar_t>(*c);  // ASCII names
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD got =
        GetEnvironmentVariableW(wideName.c_str(), &value[0], static_cast<DWORD>(value.size()));
    if (got == 0) return "";  // not set, or set to nothing
    if (got < value.size()) {
      value.resize(got);
      break;
    }
    value.resize(got);  // too small: `got` is the room needed, final null included
  }
  const int length = static_cast<int>(value.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, value.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), length, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

unsigned long currentThreadId() { return GetCurrentThreadId(); }

const char* platformName() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return "Windows arm64";
#elif defined(_WIN64)
  return "Windows x64";
#else
  return "Windows x86";
#endif
}

int startConnect(int socket, const void* address, unsigned addressLength) {
  if (connect(static_cast<SOCKET>(socket), static_cast<const sockaddr*>(address),
              static_cast<int>(addressLength)) == 0) {
    return 0;
  }
  int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? 0 : error;
}

int connectResult(int socket) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                 &length) != 0) {
    return WSAGetLastError();
  }
  return error;
}

void closeSocket(int socket) {
  if (socket >= 0) closesocket(static_cast<SOCKET>(socket));
}

bool localCalendarTime(std::time_t instant, std::tm* calendar) {
  return localtime_s(calendar, &instant) == 0;
}

// Windows keeps the roots it trusts in its certificate stores: the user's own
// and the machine's. Both are read, as Windows' own TLS would.
void addSystemRoots(SSL_CTX* ctx) {
  X509_STORE* trusted = SSL_CTX_get_cert_store(ctx);
  if (trusted == nullptr) return;
  // Certificates OpenSSL cannot parse, or already holds, queue errors that
  // are of no interest to anyone.
  ERR_set_mark();
  for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"ROOT");
    if (store == nullptr) continue;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr);
         certificate != nullptr; certificate = CertEnumCertificatesInStore(store, certificate)) {
      const unsigned char* der = certificate->pbCertEncoded;
      X509* root = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
      if (root == nullptr) continue;
      X509_STORE_add_cert(trusted, root);  // the store takes its own reference
      X509_free(root);
    }
    CertCloseStore(store, 0);
  }
  ERR_pop_to_mark();
}

}  // namespace tandrel
