#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Installs the Debian packages that building, testing and benchmarking need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev openssl libhttp-parser-dev libsqlite3-dev sqlite3 rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl util-linux tzdata unzip
  libcpp-httplib-dev libpugixml-dev libhpdf-dev poppler-utils iproute2 jq tinyproxy
  libxml2-utils groff-base doxygen
  valgrind
  clang libclang-rt-14-dev
  # Real web servers for the tests of idle connections.
  nginx-light apache2
  # The wrappers' working days: C# built with mcs and run on Mono, Pascal
  # with Free Pascal, Python with pytest in a virtual environment.
  mono-mcs mono-runtime fp-compiler
  python3-pytest python3-pip python3-setuptools python3-wheel python3-venv
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
