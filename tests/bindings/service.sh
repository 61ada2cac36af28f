# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Shared by tests/bindings/days.sh and bench/bindings/fetch_bench.sh (sourced,
# not run): the substitute service for the wrappers, in the private network
# namespace the caller runs in.
#
# start_service PREFIX WORK: makes a throwaway authority (trusted through
# SSL_CERT_FILE), the installed catalogues with the "bio" one grown to about
# 50 MB, the account $user with the password $password (not ASCII) and the
# account $cp1252_user whose password $cp1252_password a program working in
# the Windows code page CP1252 can type; starts the service on 127.0.0.1:443,
# logging to WORK/service.log, and stops it at exit. Sets service_pid,
# bio_bytes, bio_letters, user, password, cp1252_user and cp1252_password.
user=lab01
password='pässword 检'
cp1252_user=lab02
cp1252_password='pässword'

start_service() {
  local prefix=$1 work=$2
  local service="$prefix/bin/tandrel-lab-service"
  ip link set lo up
  "$service" --make-cert "$work/pki" >/dev/null
  export SSL_CERT_FILE="$work/pki/ca.pem"

  # The catalogues as installed, with the "bio" one grown to about 50 MB of
  # materials (one of them named beyond ASCII), the size of a big hospital's
  # reference data and close to the library's 50 MiB limit for one answer.
  local data="$work/data"
  cp -r "$prefix/share/tandrel/service" "$data"
  python3 - "$data/bio.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
head, tail = text.rsplit("</catalog>", 1)
line = '  <material code="X{:07d}" name="Probe {:07d}" description="Reference material for the large catalogue, no. {:07d}"/>\n'
body = "".join(line.format(i, i, i) for i in range(415000))
body += '  <material code="XUNI" name="Probe 李 Ł" description="Zoë"/>\n'
with open(path, "w", encoding="utf-8") as f:
    f.write(head + body + "</catalog>" + tail)
PY
  bio_bytes=$(stat -c %s "$data/bio.xml")
  bio_letters=$(python3 -c 'import sys; print(len(open(sys.argv[1], encoding="utf-8").read()))' "$data/bio.xml")
  if [ "$bio_bytes" -le 50000000 ] || [ "$bio_bytes" -ge 52000000 ]; then
    echo "the large catalogue has $bio_bytes bytes" >&2
    return 1
  fi

  printf '%s\n' "$password" | "$service" --db "$work/service.db" --add-account "$user" >/dev/null
  printf '%s\n' "$cp1252_password" | "$service" --db "$work/service.db" --add-account "$cp1252_user" >/dev/null
  "$service" --cert "$work/pki/server.pem" --key "$work/pki/server.key" --db "$work/service.db" \
    --data "$data" >"$work/service.log" 2>&1 &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 300); do
    (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the service did not start (see $work/service.log)" >&2
  return 1
}

# stop_service: stops it, and fails if its log holds a password.
stop_service() {
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  trap - EXIT
  ! grep -qF -e "$password" -e "$cp1252_password" "$work/service.log"
}
