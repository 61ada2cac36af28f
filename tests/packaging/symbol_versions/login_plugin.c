// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A plug-in that calls the library: it says which loaded file its reference
// to login() bound to. The program that loads it names only the plug-in and
// the C library, so the C library (which has a login() of its own, from
// <utmp.h>) comes before libTandrel in the loader's search.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

#include "tandrel.h"

const char* where_login_binds(void) {
  Dl_info info;
  if (dladdr((void*)&login, &info) == 0 || info.dli_fname == NULL) return "(unknown)";
  return info.dli_fname;
}
