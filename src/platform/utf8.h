// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Telling UTF-8 from the other encodings a caller's text may come in. On
// Windows a path that is not UTF-8 is read in the process's ANSI code page
// instead (see platform/files.h); the test that decides between the two is
// here, the same on every system, so that it can be checked anywhere.
//
// Safe from any thread.
#ifndef TANDREL_PLATFORM_UTF8_H_
#define TANDREL_PLATFORM_UTF8_H_

#include <string_view>

namespace tandrel {

// Whether `text` is UTF-8 as RFC 3629 has it: every sequence complete and in
// its shortest form, nothing above U+10FFFF and no UTF-16 surrogate (U+D800
// to U+DFFF). ASCII and the empty text are UTF-8. Text in a single-byte code
// page is almost never UTF-8 once it holds a letter outside ASCII ("R\xE9s"
// is not); the rare exception is a pair such as "\xC3\xA9", which reads as
// "é" in UTF-8 and as "Ã©" in Windows-1252.
bool isUtf8(std::string_view text);

}  // namespace tandrel

#endif  // TANDREL_PLATFORM_UTF8_H_
