// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/socket_bio.h"

#include "platform/platform.h"

namespace tandrel {
namespace {

int writeNoSignal(BIO* bio, const char* data, int length) {
  int socket = -1;
  BIO_get_fd(bio, &socket);
  BIO_clear_retry_flags(bio);
  int written = sendNoSignal(socket, data, length);
  // Reads the error the send left: errno, or WSAGetLastError() on Windows.
  if (written < 0 && BIO_sock_should_retry(-1)) BIO_set_retry_write(bio);
  return written;
}

BIO_METHOD* makeMethod() {
  // Everything but the write comes from OpenSSL's own socket BIO.
  const BIO_METHOD* socketMethod = BIO_s_socket();
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK |
                                        BIO_TYPE_DESCRIPTOR,
                                    "tandrel socket");
  if (method == nullptr) return nullptr;
  BIO_meth_set_write(method, writeNoSignal);
  BIO_meth_set_read(method, BIO_meth_get_read(socketMethod));
  BIO_meth_set_puts(method, BIO_meth_get_puts(socketMethod));
  BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socketMethod));
  BIO_meth_set_create(method, BIO_meth_get_create(socketMethod));
  BIO_meth_set_destroy(method, BIO_meth_get_destroy(socketMethod));
  return method;
}

}  // namespace

BIO* newSocketBio(int socket) {
  // Built once and kept for the life of the process: BIOs made from it may
  // outlive any single connection's set-up.
  static BIO_METHOD* const method = makeMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_fd(bio, socket, BIO_NOCLOSE);
  return bio;
}

}  // namespace tandrel
