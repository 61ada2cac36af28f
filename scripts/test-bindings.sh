#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The working days of the C#, Pascal ({$mode delphi} and {$mode
# delphiunicode}) and Python wrappers against the substitute service, through
# a build of the library without sanitizers (Mono, Free Pascal's programs and
# Python cannot load a sanitized one without preloading its run-time).
# Usage: scripts/test-bindings.sh [PREFIX]
#   PREFIX  an installed build to use (scripts/test.sh passes the one that
#           scripts/valgrind-demo.sh made); without it, the same Debug build
#           is made and installed under BUILD_ROOT (default build)/valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

if [ $# -ge 1 ]; then
  prefix=$(realpath "$1")
else
  build=$(realpath -m "${BUILD_ROOT:-build}/valgrind")
  echo "Building (Debug, no sanitizers) and installing into $build/install ..."
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANDREL_SANITIZE= \
    -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" >/dev/null
  cmake --install "$build" --prefix "$build/install" >/dev/null
  prefix="$build/install"
fi
out=$(realpath -m "${BUILD_ROOT:-build}/bindings")
unshare --user --map-root-user --net tests/bindings/days.sh "$prefix" "$out"
