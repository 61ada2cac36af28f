// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The reference of the wrappers' benchmark: the "bio" catalogue fetched
// through the C call, COUNT times on one session, each fetch's wall time in
// milliseconds on a line of its own (the text released after the clock
// stops, as the wrappers' own release is inside theirs).
// Usage: fetch USER PASSWORD HOST COUNT
#include <tandrel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 5 || setServiceHost(argv[3]) != 0) return 2;
  int code = -1;
  VexalInterface* session = login(argv[1], argv[2], &code);
  if (code != 0) {
    fprintf(stderr, "login failed with result code %d\n", code);
    logout(session);
    return 1;
  }
  for (int i = 0, count = atoi(argv[4]); i < count; i++) {
    double start = now_ms();
    char* text = GetDictionary(session, "bio", &code);
    double took = now_ms() - start;
    if (code != 0 || text == NULL || strlen(text) < 50000000) {
      fprintf(stderr, "fetch failed with result code %d\n", code);
      FreeString(text);
      logout(session);
      return 1;
    }
    FreeString(text);
    printf("%.3f\n", took);
  }
  logout(session);
  return 0;
}
