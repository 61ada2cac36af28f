// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A caller linked against a library whose exports carry no symbol version,
// as every build before the version node was. Run against today's library,
// its unversioned references must still bind: it asks the version (one call
// that needs no service) and tries a login that cannot reach any host.
#include <stdio.h>
#include <string.h>

#include "tandrel.h"

int main(void) {
  char* version = GetLibraryVersion();
  if (version == NULL || strncmp(version, "1.", 2) != 0) return 1;
  printf("version %s\n", version);
  FreeString(version);
  if (setServiceHost("127.0.0.1:1") != 0) return 2;
  int code = -1;
  VexalInterface* session = login("u", "p", &code);
  if (code != ERROR_CONNECT) return 3;
  printf("login without a service: %d\n", code);
  logout(session);  // a failed login's handle is released the same way
  return 0;
}
