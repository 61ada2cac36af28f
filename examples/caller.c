// The example caller in plain C, the way a program built with another
// compiler (Microsoft's, Delphi, .NET) uses the library: the session is an
// opaque handle, every text is released with FreeString(), and the report
// list and the client information go through their C twins. It uses nothing
// but the public header and the shared library, and nothing but standard C.
//
// Usage: tandrel_c_caller [user password [host[:port] [report-directory]]]
// Reports are written into the report directory (a text that ends in the
// path separator), or else into the working directory.
#include <tandrel.h>

#include <stdio.h>
#include <string.h>

// Prints an operation's outcome and releases its text; true on success.
static bool report(const char* what, char* text, int code) {
  if (code != 0) {
    printf("%-22s failed with result code %d\n", what, code);
  } else {
    printf("%-22s %s\n", what, text != NULL ? text : "");
  }
  FreeString(text);
  return code == 0;
}

// Prints the session's own description of its last failure.
static void explain(VexalInterface* session) {
  char* failure = GetLastFailure(session);
  printf("%-22s %s\n", "  because:", failure != NULL ? failure : "(out of memory)");
  FreeString(failure);
}

int main(int argc, char** argv) {
  const char* user = argc > 2 ? argv[1] : "lab01";
  const char* password = argc > 2 ? argv[2] : "demo";
  const char* directory = argc > 4 ? argv[4] : "";
  if (argc > 3 && setServiceHost(argv[3]) != 0) {
    printf("not a service host: %s\n", argv[3]);
    return 2;
  }

  // 1. Log in. A session comes back whatever happened, so it is always
  //    logged out; only running out of memory (or a null login or
  //    password) gives none, and logout(NULL) does nothing.
  int code = -1;
  VexalInterface* session = login(user, password, &code);
  if (session == NULL) {
    printf("login failed with result code %d\n", code);
    return 1;
  }
  if (code != 0) {
    printf("login failed with result code %d\n", code);
    explain(session);
    logout(session);
    return 1;
  }
  printf("logged in as %s\n", user);

  // 2. A catalogue, and one the library does not know. (Each result code is
  //    read after its call has returned, never in the same argument list.)
  char* text = GetDictionary(session, "tests", &code);
  report("tests catalogue:", text, code);
  text = GetDictionary(session, "colours", &code);
  if (!report("unknown catalogue:", text, code)) explain(session);

  // 3. An order number, copied before its text is released.
  char order[64] = "";
  char* number = GetNextOrder(session, &code);
  if (code == 0 && number != NULL) snprintf(order, sizeof order, "%s", number);
  report("next order number:", number, code);
  text = GetResults(session, order, &code);
  report("results:", text, code);

  // 4. The client's database version and when it was last updated.
  int sent = SendClientInfoC(session, "2026.12", "2026-12-16 08:00");
  printf("%-22s %d\n", "client info sent:", sent);

  // 5. Every report of the order. The names of the files written come one
  //    per line, each ending in "\n".
  char* names = GetPrintResultAllC(session, order, directory, &code);
  if (names == NULL) {
    printf("%-22s out of memory\n", "all reports:");
  } else {
    printf("%-22s result code %d\n", "all reports:", code);
    const char* line = names;
    const char* end;
    while ((end = strchr(line, '\n')) != NULL) {
      printf("  %.*s\n", (int)(end - line), line);
      line = end + 1;
    }
    if (code != 0) explain(session);
    FreeString(names);
  }

  // 6. Log out: the handle must not be used again.
  logout(session);
  printf("logged out\n");
  return 0;
}
