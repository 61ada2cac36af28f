// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The floor client: the least an in-process client can do to fetch an
// answer over TLS, so that the library's figures have a reference that costs
// nothing beyond OpenSSL, the kernel and the memory the answer lands in.
//
// It connects a blocking socket, runs the handshake (verifying the peer as
// the library does), writes a request with one SSL_write and reads the answer
// with SSL_read in 16 KB pieces into one buffer, allocated once when the
// client is made and kept for every answer. It parses nothing but the end of
// the head and its Content-Length, then counts body bytes until the answer
// is complete. Answers without a Content-Length are not for it.
//
// How the buffer stands (Buffer):
//   kKept       holds a whole answer (up to `capacity` bytes, by default the
//               library's limit of 52,428,800) and each answer is read into
//               it from its start; its pages are touched once when it is
//               made, as a buffer kept from earlier answers would be. The
//               bytes are kept, as the library keeps them. The reference.
//   kFresh      the same, but not touched beforehand: the pages are faulted
//               in by the first answer, as in a client that has just
//               allocated its buffer. Plain malloc, no large pages.
//   kOnePiece   every piece goes into the same 16 KB and nothing is kept:
//               the transport alone.
//
// One thread at a time per client; clients on separate threads are
// independent.
#ifndef TANDREL_BENCH_FLOOR_CLIENT_H_
#define TANDREL_BENCH_FLOOR_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tandrel::bench {

class FloorClient {
 public:
  static constexpr size_t kPieceBytes = 16 * 1024;
  static constexpr size_t kMostAnswerBytes = 52428800;
  enum class Buffer { kKept, kFresh, kOnePiece };

  // With `sharedContext`, connections take their settings and trusted roots
  // from it (made by newContext()) instead of a context of their own.
  explicit FloorClient(Buffer buffer = Buffer::kKept, size_t capacity = kMostAnswerBytes,
                       SSL_CTX* sharedContext = nullptr)
      : capacity_(buffer == Buffer::kOnePiece ? kPieceBytes : capacity),
        keep_(buffer != Buffer::kOnePiece),
        buffer_(new char[capacity_]),
        shared_(sharedContext) {
    if (buffer == Buffer::kKept) std::memset(buffer_.get(), 0, capacity_);
  }
  ~FloorClient() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (socket_ >= 0) close(socket_);
  }
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  // Connects to `ip`:`port` and completes a handshake that checks the
  // certificate against the default trust store and `host`. False on any
  // failure (the client is then of no further use).
  bool open(const char* ip, uint16_t port, const std::string& host) {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (socket_ < 0 || inet_pton(AF_INET, ip, &address.sin_addr) != 1 ||
        connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    if (shared_ != nullptr && SSL_CTX_up_ref(shared_) == 1) ctx_ = shared_;
    if (ctx_ == nullptr) ctx_ = newContext();
    if (ctx_ == nullptr) return false;
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 ||
        SSL_set1_host(ssl_, host.c_str()) != 1 || SSL_set_fd(ssl_, socket_) != 1) {
      return false;
    }
    bool ok = SSL_connect(ssl_) == 1;
    ERR_clear_error();
    return ok;
  }

  // The body of the last answer read into a kept buffer.
  std::string_view body() const {
    return std::string_view(buffer_.get() + bodyStart_, bodyLength_);
  }

  // A client context that verifies the server against the default trust
  // store, as every floor client's own does. Released with SSL_CTX_free().
  static SSL_CTX* newContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
  }

  // Writes `request` and reads one answer to its end. Returns the number of
  // body bytes, or -1 when the connection failed, the head has no length or
  // a kept answer would not fit.
  long long exchange(std::string_view request) {
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size())) {
      return -1;
    }
    // The head: pieces land one after the other until its end is in the buffer.
    size_t held = 0;
    size_t headEnd = std::string_view::npos;
    while (headEnd == std::string_view::npos) {
      if (held == capacity_) return -1;
      size_t searched = held >= 3 ? held - 3 : 0;
      if (!readInto(held)) return -1;
      headEnd = std::string_view(buffer_.get(), held).find("\r\n\r\n", searched);
    }
    long long length = contentLength(std::string_view(buffer_.get(), headEnd + 2));
    if (length < 0) return -1;
    const size_t end = headEnd + 4 + static_cast<size_t>(length);
    if (keep_ && end > capacity_) return -1;
    bodyStart_ = headEnd + 4;
    bodyLength_ = keep_ ? static_cast<size_t>(length) : 0;
    // The body: kept after the head, or counted through the one piece.
    size_t counted = held;
    while (counted < end) {
      if (!keep_) held = 0;
      size_t before = held;
      if (!readInto(held)) return -1;
      counted += held - before;
    }
    return counted == end ? length : -1;
  }

 private:
  // Reads one piece of at most kPieceBytes at `at`, advancing it; false when
  // the connection ended or failed.
  bool readInto(size_t& at) {
    int want = static_cast<int>(std::min(kPieceBytes, capacity_ - at));
    int got = SSL_read(ssl_, buffer_.get() + at, want);
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
    return true;
  }

  // The value of the Content-Length line in `head` (each line ending in CRLF), or -1.
  static long long contentLength(std::string_view head) {
    static constexpr std::string_view kName = "content-length:";
    for (size_t line = head.find("\r\n"); line != std::string_view::npos;
         line = head.find("\r\n", line + 2)) {
      size_t start = line + 2;
      if (head.size() - start > kName.size() &&
          strncasecmp(head.data() + start, kName.data(), kName.size()) == 0) {
        return std::strtoll(head.data() + start + kName.size(), nullptr, 10);
      }
    }
    return -1;
  }

  const size_t capacity_;
  const bool keep_;
  std::unique_ptr<char[]> buffer_;
  SSL_CTX* const shared_;
  int socket_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  size_t bodyStart_ = 0;
  size_t bodyLength_ = 0;
};

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_FLOOR_CLIENT_H_
