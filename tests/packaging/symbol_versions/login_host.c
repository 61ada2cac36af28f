// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Prints the file that the plug-in's login() bound to.
#include <stdio.h>

const char* where_login_binds(void);

int main(void) {
  printf("%s\n", where_login_binds());
  return 0;
}
