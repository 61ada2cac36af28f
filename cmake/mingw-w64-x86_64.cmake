# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, which std::thread and std::mutex need), run under Wine.
#
# Libraries are looked up only under the roots given: the mingw-w64 system
# folder and whatever the caller adds with -DCMAKE_FIND_ROOT_PATH=... (see
# scripts/build-windows.sh), never among the Linux libraries.
#
# Every binary links the compiler's runtime (libgcc, libstdc++, winpthread)
# statically, so that Tandrel.dll and the programs built here need no DLL
# beyond those Windows has. winpthread is taken whole: libstdc++ needs it
# after the point where the linker would otherwise have read it, and a
# partial copy would leave the rest to libwinpthread-1.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TANDREL_MINGW_HOST x86_64-w64-mingw32)
set(TANDREL_MINGW_LINK_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
