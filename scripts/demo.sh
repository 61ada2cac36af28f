#!/usr/bin/env bash
# Builds the library and runs the example caller against a stand-in service
# in a private network namespace. Prints what the caller sees.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_ROOT:-build}/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target tandrel_demo >/dev/null
"$build/examples/tandrel_demo"
