#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Fails when a file of ours that git tracks lacks its licence line in its
# first three lines, or when LICENSE or THIRD-PARTY-NOTICES.txt is missing.
# Data the programs read or compare byte for byte (fuzz seeds, the service's
# catalogues, expected outputs, the export list) carries no header.
# Usage: scripts/check-licence.sh [REPOSITORY]   (default: this checkout)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

status=0
for f in LICENSE THIRD-PARTY-NOTICES.txt; do
  [ -s "$f" ] || { echo "check-licence: $f is missing" >&2; status=1; }
done

missing=$(git ls-files -- . \
  ':!:fuzz/corpus/' ':!:cli/testdata/' ':!:service/data/' \
  ':!:tests/api/exported_symbols.txt' ':!:*/py.typed' ':!:packaging/windows/README.txt' \
  ':!:LICENSE' ':!:THIRD-PARTY-NOTICES.txt' ':!:debian/' |
  while IFS= read -r f; do
    [ -f "$f" ] || continue
    head -n 3 -- "$f" | grep -q 'SPDX-License-Identifier: Apache-2.0' || echo "$f"
  done)
if [ -n "$missing" ]; then
  echo "check-licence: no 'SPDX-License-Identifier: Apache-2.0' line at the top of:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "licence headers: every file carries its SPDX line"
exit "$status"
