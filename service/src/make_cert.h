// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// --make-cert: a throwaway certificate authority and a server certificate
// for trying the service on this machine, made with OpenSSL's library so
// that nobody needs to know its command line.
#ifndef TANDREL_SERVICE_MAKE_CERT_H_
#define TANDREL_SERVICE_MAKE_CERT_H_

#include <string>

namespace labservice {

// Writes into `dir` (created when missing; files already there are never
// replaced):
//   ca.pem      the authority's certificate, for SSL_CERT_FILE or --cacert
//   server.pem  a certificate for localhost, 127.0.0.1 and ::1 it signed
//   server.key  the server's private key, mode 0600
// The authority's own key is not kept, so it can sign nothing else. Prints
// the SSL_CERT_FILE line and the --cert and --key arguments to use; returns
// the process exit status.
int makeCertificates(const std::string& dir);

}  // namespace labservice

#endif  // TANDREL_SERVICE_MAKE_CERT_H_
