#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The demo's working day as a test: installs this build into a fresh prefix
# and runs the day through the installed client and library against the
# installed substitute service. The day checks every result itself (unique
# numbers, the order in pending work and results, valid PDFs, the deleted
# order gone) and fails at the first wrong one.
# Usage: workflow_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
unshare --user --map-root-user --net "$source/scripts/demo-day.sh" "$work/prefix" "$work/out"
