#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the library and runs the whole test suite twice: under AddressSanitizer
# with UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer;
# then the fuzz targets, the working day under memcheck, the wrappers' days, the
# Debian packages in a clean Debian 12 root, and the Windows builds (64-bit and
# 32-bit) with their tests under Wine.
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

# Reached only when every stage above passed (the script stops at the first
# failure): the sanitizer suite, the thread-sanitizer suite, the fuzz runs,
# the memcheck day, the wrappers' days, the Debian packages and the two
# Windows stages.
echo "stages: 8 passed, 0 failed"
