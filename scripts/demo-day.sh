#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# One working day of a laboratory's program, through the `tandrel` client and
# the installed libTandrel, against the substitute laboratory service.
#
# Usage: demo-day.sh PREFIX OUTDIR
#   PREFIX  where libTandrel, tandrel and tandrel-lab-service are installed
#   OUTDIR  where the day's files go (reports/ holds the PDFs)
# TANDREL_WRAP, when set, is a command line put in front of every run of the
# client and the service, split at blanks (scripts/valgrind-demo.sh uses it).
# TANDREL_CLIENT, when set, is the command line that runs the client instead
# of PREFIX/bin/tandrel (and without TANDREL_WRAP): scripts/test-windows.sh
# walks the day with the Windows client under Wine against this service.
# TANDREL_CXX_CALLER and TANDREL_C_CALLER, when set, are the command lines
# of the example callers (examples/caller.cpp, a whole working day through
# the library, and examples/caller.c), which run against the service at the
# end, each in a working directory of its own (TANDREL_WRAP applies to them
# too).
# TANDREL_CERT_DAYS, when set, is how many days the throwaway authority and
# the service's certificate are valid (default 1); scripts/test-windows.sh
# walks the Windows day with certificates that end after 2038.
#
# Runs inside a private user and network namespace (scripts/demo.sh starts it
# there with unshare): the service listens on 127.0.0.1:443 of that namespace
# only, with a certificate from a throwaway authority made here. Every step's
# result is checked; the day stops at the first one that is wrong.
set -euo pipefail

prefix=$(realpath "$1")
out=$(realpath "$2")
tandrel="$prefix/bin/tandrel"
service="$prefix/bin/tandrel-lab-service"
read -r -a wrap <<<"${TANDREL_WRAP:-}"
if [ -n "${TANDREL_CLIENT:-}" ]; then
  read -r -a client <<<"$TANDREL_CLIENT"
else
  client=("${wrap[@]}" "$tandrel")
fi
work="$out/work"
reports="$out/reports"
rm -rf "$work" "$reports"
mkdir -p "$work" "$reports"

step=0
heading() { step=$((step + 1)); printf '\n== %d. %s\n' "$step" "$1"; }
fail() { printf '\nDEMO FAILED: %s\n' "$1" >&2; exit 1; }
# The client as the day's user runs it, in the working directory, with
# lab01's password read from a file. Standard output carries the answer
# alone, so it goes straight into pipes and variables. A Windows client ends
# its lines with CR LF; they are made LF here.
tandrel() {
  (cd "$work" && "${client[@]}" --user lab01 --password-file "$work/password" "$@") | tr -d '\r'
}
# Shows a text, shortened when it is long.
show() {
  if [ ${#1} -gt 600 ]; then
    printf '%s\n  ... (%d characters in all)\n' "${1:0:600}" "${#1}"
  elif [ -n "$1" ]; then
    printf '%s\n' "$1"
  fi
}
# Shows a client command as a user would type it, runs it and keeps its
# standard output in $answer (shown, shortened).
run() {
  printf '$ tandrel %s\n' "$*"
  answer=$(tandrel "$@") || fail "tandrel $* exited with status $?"
  show "$answer"
}
expect() { grep -qF -- "$2" <<<"$1" || fail "expected to see: $2"; }
expect_not() { ! grep -qF -- "$2" <<<"$1" || fail "did not expect: $2"; }
is_number() { [[ "$1" =~ ^[0-9]{10}$ ]] || fail "not an order number: '$1'"; }

heading "A private network and a throwaway certificate authority"
ip link set lo up
cert_days=${TANDREL_CERT_DAYS:-1}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$cert_days" \
  -subj "/CN=Demo laboratory CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days "$cert_days" -extfile <(printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n') \
  -out "$work/server.pem" 2>/dev/null
export SSL_CERT_FILE="$work/ca.pem"
echo "127.0.0.1 is this namespace's own; the library trusts only the demo authority."

heading "The substitute laboratory service starts"
printf 'demo-password\n' >"$work/password"
"${wrap[@]}" "$service" --db "$work/service.db" --add-account lab01 <"$work/password" >/dev/null
"${wrap[@]}" "$service" --cert "$work/server.pem" --key "$work/server.key" --db "$work/service.db" \
  --data "$prefix/share/tandrel/service" >"$out/service.log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || fail "the service did not start (see $out/service.log)"
  sleep 0.1
done
echo "https://localhost:443 is up; account lab01 (its password is read from a file)."

heading "The client: its version, manual page and completion"
printf '$ tandrel --version\n'
version=$(tandrel --version) || fail "tandrel --version exited with status $?"
show "$version"
version=${version//$'\r'/}
[[ "$version" =~ ^tandrel\ ([0-9]+\.[0-9]+\.[0-9]+)$'\n'libTandrel\ ([0-9]+\.[0-9]+\.[0-9]+)\ \(OpenSSL\ .*,\ SQLite\ .*\)$ ]] &&
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] || fail "--version printed '$version'"
# Debian's package installs the page compressed, cmake --install as written.
[ -f "$prefix/share/man/man1/tandrel.1" ] || [ -f "$prefix/share/man/man1/tandrel.1.gz" ] ||
  fail "the manual page is not installed"
[ -f "$prefix/share/bash-completion/completions/tandrel" ] || fail "the bash completion is not installed"
echo "man tandrel and the bash completion are installed under $prefix/share."

heading "Reference catalogues"
run catalogue tests
expect "$answer" "GLU"
run catalogue panels
run catalogue containertypes
run catalogue bio
run consumables

heading "Order numbers from the local pool (orders.db)"
# Standard output is the number and nothing else.
run --pool next-number
first=$answer
run --pool next-number
second=$answer
is_number "$first"
is_number "$second"
[ "$first" != "$second" ] || fail "the same number was handed out twice"
stocked=$(sqlite3 "$work/orders.db" "select count(*) from orders")
echo "orders.db keeps $stocked more numbers for the next orders."
[ "$stocked" -gt 0 ] || fail "the pool was not stocked"

# The answer is XML, ready for an XML tool.
printf '$ tandrel free-numbers 3 | xmllint --xpath "//orderno/text()" -\n'
block=$(tandrel free-numbers 3 | xmllint --xpath "//orderno/text()" -) ||
  fail "free-numbers 3 | xmllint failed"
show "$block"
[ "$(wc -l <<<"$block")" -eq 3 ] || fail "expected three free numbers"
while read -r n; do is_number "$n"; done <<<"$block"
[ "$(printf '%s\n%s\n%s\n' "$block" "$first" "$second" | sort -u | wc -l)" -eq 5 ] ||
  fail "a free number was handed out twice"

heading "A new order for $first"
patient_name="Jane Doe"
order() {  # number action tests...
  local number=$1 action=$2
  shift 2
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<request>\n  <order orderno="%s" action="%s">\n' "$number" "$action"
  printf '    <patient id="P-1042" name="%s" birthdate="1984-03-07" sex="F"/>\n' "$patient_name"
  for t in "$@"; do printf '    <test code="%s"/>\n' "$t"; done
  printf '  </order>\n</request>\n'
}
order "$first" add GLU HB >"$work/order.xml"
cat "$work/order.xml"
run create-order order.xml
expect "$answer" "accepted"

heading "The doctor adds a test: the order is edited"
order "$first" edit GLU HB CRP >"$work/order.xml"
run edit-order order.xml
expect "$answer" "accepted"

heading "Pending work, results and today's orders"
run pending
expect "$answer" "orderno=\"$first\""
# A pool session's background work writes nothing into the answer either.
printf '$ tandrel --pool pending | xmllint --xpath "count(//order[@orderno=%s])" -\n' "'$first'"
pending=$(tandrel --pool pending | xmllint --xpath "count(//order[@orderno='$first'])" -) ||
  fail "--pool pending | xmllint failed"
show "$pending"
[ "$pending" = 1 ] || fail "$first is not pending once"
run results "$first"
expect "$answer" "$first"
expect "$answer" 'code="CRP"'
today=$(date +%F)
run orders "$today" "$today"
expect "$answer" "$first"

heading "Through the hospital's HTTP proxy"
# A real proxy (Debian's tinyproxy) in this namespace, which lets tunnels to
# port 443 through and logs each one.
cat >"$work/tinyproxy.conf" <<PROXY
Port 3128
Listen 127.0.0.1
Timeout 30
LogFile "$work/proxy.log"
LogLevel Connect
Allow 127.0.0.1
ConnectPort 443
PROXY
tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
proxy_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/3128) 2>/dev/null && break
  sleep 0.1
done
run --proxy http://127.0.0.1:3128 results "$first"
expect "$answer" 'code="CRP"'
tunnel=$(grep -o 'CONNECT localhost:443' "$work/proxy.log" | head -n 1)
[ "$tunnel" = "CONNECT localhost:443" ] || fail "the proxy saw no tunnel"
echo "The proxy's log: $tunnel (TLS runs inside the tunnel, checked against the service's own certificate)"
kill "$proxy_pid"
wait "$proxy_pid" 2>/dev/null || true

heading "The client reports its database version"
run client-info 2026.12 "$(date '+%F %H:%M')"

heading "The result report, and all reports of the order, as PDF files"
# The path of the file written is the whole answer: a variable takes it.
printf '$ path=$(tandrel report %s --dir %s)\n' "$first" "$reports"
path=$(tandrel report "$first" --dir "$reports") || fail "report exited with status $?"
printf '$ echo "$path"\n%s\n$ pdfinfo "$path" | grep Pages\n' "$path"
[ "$path" = "$reports/report#$first.pdf" ] || fail "report printed '$path'"
pdfinfo "$path" | grep Pages || fail "$path is not a valid PDF"
run all-reports "$first" --dir "$reports"
count=0
while read -r pdf; do
  [[ "$pdf" == "$reports/$first"[0-9]*.pdf ]] || fail "all-reports printed '$pdf'"
  pdfinfo "$pdf" >/dev/null || fail "$pdf is not a valid PDF"
  count=$((count + 1))
done <<<"$answer"
[ "$count" -ge 1 ] || fail "no reports were written"
[ "$(sort -u <<<"$answer" | wc -l)" -eq "$count" ] || fail "a report path was printed twice"
[ "$(ls "$reports" | wc -l)" -eq $((count + 1)) ] || fail "the files written differ from those printed"
echo "$((count + 1)) PDF files checked with pdfinfo."

heading "Names, files and folders in any language"
# Letters outside ASCII, and outside the Western code page of Windows (Ł,
# Cyrillic), in the patient's name, the order's file, the report folder and
# the log's folder: each arrives whole, on every system the client runs on.
patient_name="Zoë Łukasiewicz"
order "$first" edit GLU HB CRP >"$work/Zlecenie Łódź.xml"
run edit-order "Zlecenie Łódź.xml"
expect "$answer" "accepted"
stored=$(sqlite3 "$work/service.db" "select patient_name from orders where orderno = '$first'")
[ "$stored" = "$patient_name" ] || fail "the service keeps the patient's name as '$stored'"
echo "The service keeps the patient's name as $stored."
mkdir -p "$work/Résultats Łódź"
printf '$ tandrel report %s --dir "Résultats Łódź"\n' "$first"
path=$(tandrel report "$first" --dir "Résultats Łódź") || fail "report exited with status $?"
show "$path"
[ "$path" = "Résultats Łódź/report#$first.pdf" ] || fail "report printed '$path'"
pdfinfo "$work/$path" >/dev/null || fail "$path is not a valid PDF"
mkdir -p "$work/Журнал é"
printf '$ TANDREL_LOG="Журнал é/tandrel.log" tandrel pending\n'
TANDREL_LOG="Журнал é/tandrel.log" tandrel pending >/dev/null || fail "pending exited with status $?"
grep -qF "GET /plugins/index.php?act=pending -> 200" "$work/Журнал é/tandrel.log" ||
  fail "the log in \"Журнал é\" does not hold the exchange"
echo "Журнал é/tandrel.log holds the exchange."
patient_name="Jane Doe"

heading "An order placed by mistake is deleted"
order "$second" add TSH >"$work/mistake.xml"
run create-order mistake.xml
expect "$answer" "accepted"
run delete-order "$second"
expect "$answer" "deleted"
run pending
expect_not "$answer" "$second"
# The service says no, in its own words, with the status for a refusal.
printf '$ tandrel results %s\n' "$second"
status=0
said=$(tandrel results "$second" 2>&1 >/dev/null) || status=$?
said=${said//$'\r'/}
show "$said"
printf '(exit status %d)\n' "$status"
[ "$status" -eq 1 ] || fail "a refusal should end with status 1, not $status"
[ "$said" = "tandrel: localhost:443 answered 404 Not Found: <response><error>there is no order $second</error></response>" ] ||
  fail "the refusal should quote the service"

# Runs an example caller (its command line in $1) as lab01 in a directory of
# its own under $work ($2), its reports into the folder $3 (default
# $reports), with the further arguments $4...; keeps its standard output in
# $answer.
run_caller() {
  local -a caller
  read -r -a caller <<<"$1"
  local folder=${3:-$reports}
  mkdir -p "$work/$2" "$folder"
  printf '$ %s lab01 ... localhost %s/ %s\n' "${caller[*]##*/}" "$folder" "${*:4}"
  answer=$(cd "$work/$2" && "${caller[@]}" lab01 demo-password localhost "$folder/" "${@:4}") ||
    fail "$2 exited with status $?"
  answer=${answer//$'\r'/}
  printf '%s\n' "$answer"
}

if [ -n "${TANDREL_CXX_CALLER:-}" ]; then
  heading "A program written in C++ calls the library for a whole day"
  run_caller "${wrap[*]} $TANDREL_CXX_CALLER" cxx-caller
  expect "$answer" "logged in as lab01"
  expect "$answer" "tests catalogue:       <"
  expect "$answer" "consumables:           <"
  expect "$answer" "create order:          <response><order orderno="
  expect "$answer" "edit order:            <response><order orderno="
  expect "$answer" "client info sent:      0"
  expect "$answer" "report saved:          0"
  expect "$answer" "result code 0"
  expect "$answer" "status=\"deleted\""
  expect "$answer" "deleted order results: failed with result code 100: localhost:443 answered 404 Not Found"
  expect "$answer" "logging out"
  numbers=$(grep -o '^next order number: *[0-9]*' <<<"$answer" | grep -o '[0-9]*$')
  [ "$(sort -u <<<"$numbers" | wc -l)" -eq 2 ] || fail "the C++ caller did not get two numbers"
  while read -r n; do is_number "$n"; done <<<"$numbers"
  [ -f "$work/cxx-caller/orders.db" ] || fail "the C++ caller's pool kept no orders.db"
fi

if [ -n "${TANDREL_C_CALLER:-}" ]; then
  heading "A program written in C calls the library"
  # The reports of the day's order into a folder named outside ASCII, the
  # way a C program passes it: UTF-8 on Linux, Windows-1252 under Windows.
  c_reports="$work/c-caller/Résultats"
  if [ -n "${TANDREL_CLIENT:-}" ]; then
    run_caller "$TANDREL_C_CALLER" c-caller "$c_reports" "$first"
  else
    run_caller "${wrap[*]} $TANDREL_C_CALLER" c-caller "$c_reports" "$first"
  fi
  expect "$answer" "logged in as lab01"
  expect "$answer" "GLU"
  expect "$answer" "unknown catalogue:     failed with result code 200"
  expect "$answer" 'unknown catalogue "colours"'
  expect "$answer" "client info sent:      0"
  expect "$answer" "all reports:           result code 0"
  expect "$answer" "logged out"
  written=$(find "$c_reports" -name "$first*.pdf" | wc -l)
  [ "$written" -ge 1 ] || fail "the C caller wrote no report into $c_reports"
  echo "The C caller wrote $written reports into $c_reports."
fi

heading "End of the day"
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
trap - EXIT
! grep -qF "demo-password" "$out/service.log" || fail "the service log holds the password"
echo "The service handled $(wc -l <"$out/service.log") requests; its log is $out/service.log."
echo "The reports are in $reports:"
ls -1 "$reports"
printf '\nDEMO OK\n'
