#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the library and runs the whole test suite twice: under AddressSanitizer
# with UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer;
# then the fuzz targets, the working day under memcheck, the wrappers' days, the
# Linux Python wheel, the Debian packages in a clean Debian 12 root, the
# Windows builds (64-bit and 32-bit) with their tests under Wine, and the
# Windows Python wheels made from those builds.
# Each test process runs in a private user and network namespace of its own,
# so runs never collide and nothing needs a free port.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
build=${BUILD_ROOT:-build}

cmake -S . -B "$build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTANDREL_SANITIZE=address,undefined -DTANDREL_WERROR=ON -DTANDREL_BUILD_BENCHMARKS=OFF
cmake --build "$build/asan" -j "$jobs"
# The HTML reference (part of the build above) is named once more, so that a
# missing Doxygen fails here instead of skipping the check that every public
# name is documented.
cmake --build "$build/asan" --target docs
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build/asan" --output-on-failure -j "$jobs"

cmake -S . -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTANDREL_SANITIZE=thread -DTANDREL_WERROR=ON -DTANDREL_BUILD_BENCHMARKS=OFF
cmake --build "$build/tsan" -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$build/tsan" --output-on-failure -j "$jobs" -L threads

# Each fuzz target for a short fixed time from its committed seeds, under
# AddressSanitizer and UndefinedBehaviorSanitizer; any crash fails the run.
BUILD_ROOT="$build" scripts/fuzz.sh 30

# The end-to-end working day once more, every client and service process
# under valgrind's memcheck: no error, nothing definitely lost.
BUILD_ROOT="$build" scripts/valgrind-demo.sh

# The C#, Pascal and Python wrappers walk their working days through the
# library that the memcheck stage built.
BUILD_ROOT="$build" scripts/test-bindings.sh "$build/valgrind/install"

# The Linux Python wheel: its library built in Release with SQLite linked in,
# the wheel built twice to the same bytes and checked, its library shown to
# need only the C and C++ runtimes and OpenSSL 3, then installed by pip into
# a fresh virtual environment and walked through the Python day against the
# memcheck stage's service, on the library inside the wheel.
BUILD_ROOT="$build" scripts/test-wheels.sh "$build/valgrind/install"

# The Debian packages, built from the committed tree (an optimised build of
# their own), lintian-clean, then installed into a fresh Debian 12 root,
# used there (pkg-config, find_package, the working day through the packaged
# client and service) and purged without a trace.
scripts/test-debian.sh "$build/debian"

# Windows: the DLL and the client cross-built with mingw-w64, the Windows
# tests, the working day and the C caller under Wine, against the
# substitute service of the sanitizer build.
BUILD_ROOT="$build" scripts/test-windows.sh "$build/asan"
# The same for the 32-bit DLL, under 32-bit Wine through qemu's user-mode
# emulation, since these kernels run no 32-bit code themselves.
BUILD_ROOT="$build" scripts/test-windows.sh --arch=win32 "$build/asan"

# The Windows wheels, from the two DLLs the Windows stages just built: name
# and tag, the DLL's machine (x64, x86), the licence files and RECORD, built
# twice to the same bytes. No Windows Python runs them here: Debian has none
# for Wine.
BUILD_ROOT="$build" scripts/test-wheels.sh --platforms=win_amd64,win32

# The NuGet package of the C# wrapper, from the same two DLLs and the Linux
# wheel's library: built twice to the same bytes, its contents checked, then
# the C# day from it on Mono and the xunit tests on dotnet test, against the
# memcheck stage's service, on the Linux library inside the package.
BUILD_ROOT="$build" scripts/test-nuget.sh "$build/valgrind/install"

# Reached only when every stage above passed (the script stops at the first
# failure): the sanitizer suite, the thread-sanitizer suite, the fuzz runs,
# the memcheck day, the wrappers' days, the Linux wheel, the Debian packages,
# the two Windows stages, the Windows wheels and the NuGet package.
echo "stages: 11 passed, 0 failed"
