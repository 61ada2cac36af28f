// Compiled as C (C99 and C11, every warning an error) by the api_header_c*
// tests: programs built with other compilers reach the library through this
// header, so it has to stay plain C outside its C++ parts. The pointers below
// give each function the type a C caller expects; a changed signature fails.
#include "tandrel.h"

// A time32 is 32 bits wide for C callers as well.
typedef char time32HoldsFourBytes[sizeof(time32) == 4 ? 1 : -1];

VexalInterface* (*const openSession)(const char*, const char*, bool, int*) = getTransport;
void (*const closeSession)(VexalInterface*) = logout;
char* (*const listReports)(VexalInterface*, const char*, const char*, int*) = GetPrintResultAllC;
int (*const sendInfo)(VexalInterface*, const char*, const char*) = SendClientInfoC;
char* (*const lastFailure)(VexalInterface*) = GetLastFailure;
void (*const releaseText)(char*) = FreeString;
const int reportListCode = ERROR_REPORT_LIST;
