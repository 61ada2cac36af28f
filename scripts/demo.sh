#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The main job: builds and installs libTandrel, its command-line client and
# the substitute laboratory service, then walks one working day through the
# client and the example callers inside a private network namespace. Prints a
# transcript and leaves the day's PDF reports in the folder it names
# (DEMO_OUT, default demo-output).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${BUILD_ROOT:-build}/demo
out=$(realpath -m "${DEMO_OUT:-demo-output}")
echo "Building and installing into $build/install ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" >/dev/null
cmake --install "$build" --prefix "$build/install" >/dev/null
mkdir -p "$out"
# A user namespace of our own maps us to root inside it, which lets the
# service bind port 443 of the namespace's private loopback.
# The day ends with the example callers of examples/, in C++ and in C.
TANDREL_CXX_CALLER=$(realpath "$build/examples/tandrel_cxx_caller") \
  TANDREL_C_CALLER=$(realpath "$build/examples/tandrel_c_caller") \
  unshare --user --map-root-user --net scripts/demo-day.sh "$build/install" "$out"
