# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Shared by the service's test scripts (sourced, not run): results, a
# throwaway CA, starting and stopping the service, and one curl call.
# The sourcing script sets `service` (the binary) and `data` (the catalogue
# folder) first; this gives it a working folder `w`, removed at exit with any
# service still running. A script with more to end first defines
# cleanup_first after sourcing this.

w=$(mktemp -d)
cleanup_first() { :; }
cleanup() {
  cleanup_first
  [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
  rm -rf "$w"
}
trap cleanup EXIT

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
# check NAME EXPECTED ACTUAL
check() {
  if [[ "$2" == "$3" ]]; then pass "$1"; else
    fail "$1"
    echo "     expected: $(printf %q "$2")"
    echo "     actual:   $(printf %q "$3")"
  fi
}
# check_match NAME REGEX ACTUAL
check_match() {
  if [[ "$3" =~ $2 ]]; then pass "$1"; else
    fail "$1"
    echo "     pattern: $2"
    echo "     actual:  $(printf %q "$3")"
  fi
}
# The script's last command: the count, and the exit status.
finish() {
  echo "$failures failure(s)"
  [[ $failures -eq 0 ]]
}

# A throwaway CA ($w/ca.pem) and a certificate for localhost ($w/server.pem,
# $w/server.key), made with the openssl command line.
make_pki() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Throwaway test CA" -keyout "$w/ca.key" -out "$w/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$w/server.key" -out "$w/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$w/ext"
  openssl x509 -req -in "$w/server.csr" -CA "$w/ca.pem" -CAkey "$w/ca.key" -CAcreateserial \
    -days 2 -extfile "$w/ext" -out "$w/server.pem" 2>/dev/null
}

# start_service [OPTION...]: serves $w/state.db with the throwaway
# certificate, logging to $w/service.log and $w/service.err; waits for its
# "listening on" line. The process id is in $pid.
pid=""
start_service() {
  local lines
  lines=$(grep -c 'listening on' "$w/service.log" 2>/dev/null || true)
  "$service" --cert "$w/server.pem" --key "$w/server.key" --db "$w/state.db" --data "$data" \
    "$@" >>"$w/service.log" 2>>"$w/service.err" &
  pid=$!
  for _ in $(seq 200); do
    [[ $(grep -c 'listening on' "$w/service.log" 2>/dev/null) -gt ${lines:-0} ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the service did not start:"; cat "$w/service.err"; exit 1
}
stop_service() {
  kill -TERM "$pid"
  wait "$pid"
  check "service exits 0 on SIGTERM" 0 $?
  pid=""
}

# call METHOD TARGET [BODY_TEXT]: status in $status, body in $w/body and $body.
# Sends the session cookie $cookie when set. Every answer must be HTTP/1.1 and
# carry Content-Type and Content-Length.
cookie=""
call() {
  log_mark
  local args=(-sS --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1
    -D "$w/headers" -o "$w/body" -w '%{http_code}' -X "$1")
  [[ -n $cookie ]] && args+=(-H "Cookie: PHPSESSID=$cookie")
  if [[ $# -ge 3 ]]; then
    printf '%s' "$3" >"$w/request"
    args+=(-H 'Content-Type: application/x-www-form-urlencoded' --data-binary "@$w/request")
  fi
  status=$(curl "${args[@]}" "https://localhost$2")
  body=$(tr -d '\0' <"$w/body")
  local where="$1 $2"
  check_match "${where:0:80}: HTTP/1.1 status line" '^HTTP/1\.1 ' "$(head -1 "$w/headers")"
  [[ -n $(header Content-Type) ]] || fail "${where:0:80}: has no Content-Type"
  check "${where:0:80}: Content-Length counts the body" "$(stat -c %s "$w/body")" \
    "$(header Content-Length)"
}
header() { grep -i "^$1:" "$w/headers" | head -1 | cut -d' ' -f2- | tr -d '\r'; }

# sign_in LOGIN PASSWORD: a new session's id in $cookie.
sign_in() {
  cookie=""
  call POST /login.php "login=$1&password=$2"
  cookie=$(header Set-Cookie | cut -c11-42)
}

# log_mark remembers how long the log is; logged prints the first line after
# the mark without its date and time, once it is there (10 seconds at most:
# the line is written just after the answer).
mark=0
log_mark() { mark=$(wc -l <"$w/service.log"); }
logged() {
  for _ in $(seq 200); do
    [[ $(wc -l <"$w/service.log") -gt $mark ]] && break
    sleep 0.05
  done
  sed -n "$((mark + 1))p" "$w/service.log" | cut -d' ' -f3-
}
