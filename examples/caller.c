// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The example caller in plain C, the way a program built with another
// compiler (Microsoft's, Delphi, .NET) uses the library: the session is an
// opaque handle, every text is released with FreeString(), and the report
// list and the client information go through their C twins. It uses nothing
// but the public header and the shared library, and nothing but standard C,
// except for the thread of its "Cancel" button (POSIX threads, or Windows').
//
// Usage: tandrel_c_caller [user password [host[:port] [report-directory
//        [order-number]]]]
// Reports are written into the report directory (a text that ends in the
// path separator), or else into the working directory. The directory is
// UTF-8, or on Windows also the ANSI code page's, as argv brings it. The
// results and reports are those of the order number given, or else of a
// fresh number's order, which has none yet.
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L  // pthreads and clock_gettime under strict C99
#endif
#include <tandrel.h>

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

// How far an answer came, as a window's progress bar would show it. The
// handler runs on the calling thread, inside the call; a non-zero return
// would stop the call with ERROR_ABORTED.
typedef struct {
  long long received;
  long long expected;  // -1: the service announced no length
} Progress;

static int onProgress(void* context, long long received, long long expected) {
  Progress* progress = (Progress*)context;
  progress->received = received;
  progress->expected = expected;
  return 0;
}

// A "Cancel" button for one call: a second thread that calls cancelCall(),
// the one function another thread may call on a busy session. Here it
// presses itself when the call takes longer than `patienceMs`, as a user
// tired of waiting would; the call then gives ERROR_ABORTED.
typedef struct {
  VexalInterface* session;
  unsigned long patienceMs;
#ifdef _WIN32
  HANDLE finished;
  HANDLE thread;
#else
  pthread_mutex_t mutex;
  pthread_cond_t finished;
  int done;
  pthread_t thread;
#endif
} CancelButton;

#ifdef _WIN32
static DWORD WINAPI standBy(LPVOID context) {
  CancelButton* button = (CancelButton*)context;
  if (WaitForSingleObject(button->finished, button->patienceMs) == WAIT_TIMEOUT) {
    cancelCall(button->session);
  }
  return 0;
}

static void showButton(CancelButton* button) {
  button->finished = CreateEventW(NULL, TRUE, FALSE, NULL);
  button->thread = CreateThread(NULL, 0, standBy, button, 0, NULL);
}

// The call has returned: the button goes away unpressed.
static void hideButton(CancelButton* button) {
  SetEvent(button->finished);
  WaitForSingleObject(button->thread, INFINITE);
  CloseHandle(button->thread);
  CloseHandle(button->finished);
}
#else
static void* standBy(void* context) {
  CancelButton* button = (CancelButton*)context;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += (time_t)(button->patienceMs / 1000);
  until.tv_nsec += (long)(button->patienceMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&button->mutex);
  int waited = 0;
  while (!button->done && waited == 0) {
    waited = pthread_cond_timedwait(&button->finished, &button->mutex, &until);
  }
  int press = !button->done;
  pthread_mutex_unlock(&button->mutex);
  if (press) cancelCall(button->session);
  return NULL;
}

static void showButton(CancelButton* button) {
  pthread_mutex_init(&button->mutex, NULL);
  pthread_cond_init(&button->finished, NULL);
  button->done = 0;
  pthread_create(&button->thread, NULL, standBy, button);
}

// The call has returned: the button goes away unpressed.
static void hideButton(CancelButton* button) {
  pthread_mutex_lock(&button->mutex);
  button->done = 1;
  pthread_cond_signal(&button->finished);
  pthread_mutex_unlock(&button->mutex);
  pthread_join(button->thread, NULL);
  pthread_cond_destroy(&button->finished);
  pthread_mutex_destroy(&button->mutex);
}
#endif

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
  const char* given = argc > 5 ? argv[5] : NULL;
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
  //    A catalogue can be large: a window would show its progress.
  Progress progress = {0, -1};
  setProgressHandler(session, onProgress, &progress);
  char* text = GetDictionary(session, "tests", &code);
  report("tests catalogue:", text, code);
  printf("%-22s %lld of %lld bytes\n", "  received:", progress.received, progress.expected);
  setProgressHandler(session, NULL, NULL);
  text = GetDictionary(session, "colours", &code);
  if (!report("unknown catalogue:", text, code)) explain(session);

  // 3. An order number, copied before its text is released.
  char order[64] = "";
  char* number = GetNextOrder(session, &code);
  if (code == 0 && number != NULL) snprintf(order, sizeof order, "%s", number);
  report("next order number:", number, code);
  if (given != NULL) snprintf(order, sizeof order, "%s", given);
  //    The results may take long: a Cancel button stands by meanwhile. A
  //    cancelled call leaves the session to reconnect() before the next one.
  CancelButton button;
  button.session = session;
  button.patienceMs = 60000;
  showButton(&button);
  text = GetResults(session, order, &code);
  hideButton(&button);
  report("results:", text, code);
  if (code == ERROR_ABORTED) reconnect(session, &code);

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
