// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Compiled as C (C99 and C11, every warning an error) by the api_header_c*
// tests: programs built with other compilers reach the library through this
// header, so it has to stay plain C outside its C++ parts. The pointers below
// give each function the type a C caller expects, calling convention
// included; a changed signature fails. The Windows builds compile it too, for
// both architectures: on 32-bit Windows a function of another convention
// (stdcall) does not convert to a TANDREL_CALL pointer.
#include "tandrel.h"

// A time32 is 32 bits wide for C callers as well.
typedef char time32HoldsFourBytes[sizeof(time32) == 4 ? 1 : -1];

// The widths the C# and Delphi declarations assume on both Windows
// architectures: int is 32 bits (Int32, Integer), long long 64 (Int64), bool
// one byte, and a session or text a pointer as wide as the process's own
// (IntPtr, Pointer).
typedef char intHoldsFourBytes[sizeof(int) == 4 ? 1 : -1];
typedef char longLongHoldsEightBytes[sizeof(long long) == 8 ? 1 : -1];
typedef char boolHoldsOneByte[sizeof(bool) == 1 ? 1 : -1];
typedef char handleIsAPointer[sizeof(VexalInterface*) == sizeof(void*) ? 1 : -1];
#if defined(_WIN64)
typedef char pointerHoldsEightBytes[sizeof(void*) == 8 ? 1 : -1];
#elif defined(_WIN32)
typedef char pointerHoldsFourBytes[sizeof(void*) == 4 ? 1 : -1];
#endif

VexalInterface*(TANDREL_CALL* const openSession)(const char*, const char*, bool,
                                                 int*) = getTransport;
void(TANDREL_CALL* const closeSession)(VexalInterface*) = logout;
char*(TANDREL_CALL* const listReports)(VexalInterface*, const char*, const char*,
                                       int*) = GetPrintResultAllC;
int(TANDREL_CALL* const sendInfo)(VexalInterface*, const char*, const char*) = SendClientInfoC;
char*(TANDREL_CALL* const lastFailure)(VexalInterface*) = GetLastFailure;
void(TANDREL_CALL* const releaseText)(char*) = FreeString;
const int reportListCode = ERROR_REPORT_LIST;
