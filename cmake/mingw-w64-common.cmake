# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# What the Windows cross builds share, included by mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake once they have named the compiler's target
# (TANDREL_MINGW_HOST) and any linker flags of their own
# (TANDREL_MINGW_LINK_FLAGS).
set(CMAKE_C_COMPILER ${TANDREL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDREL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDREL_MINGW_HOST}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TANDREL_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# --no-insert-timestamp: the PE header's link time would be the one byte
# range in which two builds of the same sources differ.
set(TANDREL_STATIC_RUNTIME
    "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive -Wl,--no-insert-timestamp ${TANDREL_MINGW_LINK_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TANDREL_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TANDREL_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TANDREL_STATIC_RUNTIME}")

# ctest runs the Windows test programs through Wine.
find_program(TANDREL_WINE NAMES wine wine64)
if(TANDREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TANDREL_WINE})
endif()
