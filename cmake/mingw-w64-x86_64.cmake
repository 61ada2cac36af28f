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

set(CMAKE_C_COMPILER ${TANDREL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDREL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDREL_MINGW_HOST}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TANDREL_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(TANDREL_STATIC_RUNTIME
    "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TANDREL_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TANDREL_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TANDREL_STATIC_RUNTIME}")

# ctest runs the Windows test programs through Wine.
find_program(TANDREL_WINE NAMES wine wine64)
if(TANDREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TANDREL_WINE})
endif()
