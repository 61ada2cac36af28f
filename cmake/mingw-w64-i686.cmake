# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Cross-compiling for 32-bit (x86) Windows with Debian's mingw-w64, the
# posix thread model, for the 32-bit programs that cannot load a 64-bit DLL.
#
# --large-address-aware lets a 32-bit tandrel.exe use 4 GB on 64-bit Windows
# instead of 2 GB; on the DLL it states that the library's code is ready for
# addresses above 2 GB. Relocation (ASLR) and DEP are the linker's defaults,
# and scripts/build-windows.sh checks all three.
#
# time_t stays the 32-bit one that the compiler's runtime (libstdc++,
# winpthread) was built with; see scripts/build-windows.sh for why, and
# cli/platform_win32.inc for the calendar conversions that must go past 2038.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TANDREL_MINGW_HOST i686-w64-mingw32)
set(TANDREL_MINGW_LINK_FLAGS "-Wl,--large-address-aware")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
