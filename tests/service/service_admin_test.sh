#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Checks what a person setting up tandrel-lab-service meets: --version,
# --help against the options the program takes, the man page (installed,
# rendering without warnings, and agreeing with --help), the README's
# service paragraph, usage errors, accounts (the password prompt on a
# terminal, listing, removing) and --make-cert's throwaway certificates put to
# use.
#
# Usage (as root of a fresh user and network namespace):
#   unshare -Urn bash service_admin_test.sh SERVICE_BINARY DATA_DIR SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail

service=$1
data=$2
src=$3
build=$4
version=$5
source "$(dirname "$0")/common.sh"
ip link set lo up
man_page="$src/docs/tandrel-lab-service.1"

# --- Version and help ------------------------------------------------------------
check "--version" "tandrel-lab-service $version" "$("$service" --version)"
"$service" --help >"$w/help"
check "--help exits 0" 0 $?
check "-h is --help" "$(cat "$w/help")" "$("$service" -h)"
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
# Every option the command line parser names, as a whole string literal.
taken=$(grep -o '"--[a-z][a-z-]*"' "$src/service/src/main.cpp" | tr -d '"' | sort -u)
check "the program takes 14 options" 14 "$(wc -l <<<"$taken")"
check "--help names every option the program takes, and no other" "$taken" \
  "$(options <"$w/help")"
# The man page also shows other programs' options in its examples.
in_man=$(sed 's/\\-/-/g' "$man_page" | options)
check "the man page documents every option of --help" "" "$(comm -23 <(options <"$w/help") \
  <(echo "$in_man"))"
readme=$(sed -n '/^`tandrel-lab-service` (in `service\/`)/,/^`docs\/service-protocol.md`/p' \
  "$src/README.md")
check_match "the README has a service paragraph with its commands" \
  'tandrel-lab-service --make-cert' "$readme"
check "the README's service paragraph uses only options of --help" "" \
  "$(comm -23 <(options <<<"$readme") <(options <"$w/help"))"

# --- The man page -------------------------------------------------------------------
if command -v groff >/dev/null; then
  check "the man page renders without warnings" "" "$(groff -man -ww -z "$man_page" 2>&1)"
  check_match "the man page names the program" \
    $'\nNAME\n +tandrel-lab-service +- +a substitute laboratory web service' \
    "$(groff -man -Tascii -P-cbou "$man_page" 2>&1)"
else
  echo "skip the man page's rendering: groff is missing (Debian package groff-base)"
fi
cmake --install "$build" --prefix "$w/prefix" >"$w/install.out" 2>&1
check "cmake --install works" 0 $?
cmp -s "$man_page" "$w/prefix/share/man/man1/tandrel-lab-service.1" &&
  pass "cmake --install puts the man page in share/man/man1" ||
  fail "cmake --install puts the man page in share/man/man1"

# --- Usage errors -----------------------------------------------------------------------
# A usage error (64) says what is wrong, then where the options are; a
# failure (1) says what failed.
try="tandrel-lab-service: try 'tandrel-lab-service --help' for the options"
# arguments | exit status | first line on standard error
while IFS='|' read -r arguments want message; do
  read -r -a args <<<"$arguments"
  (cd "$w" && "$service" "${args[@]}" >"$w/out" 2>"$w/err")
  check "'$arguments': exit status $want" "$want" $?
  expected=$message
  [[ $want == 64 ]] && expected+=$'\n'$try
  check "'$arguments': the reason" "$expected" "$(cat "$w/err")"
  check "'$arguments': nothing on standard output" "" "$(cat "$w/out")"
done <<EOF
|64|tandrel-lab-service: --cert and --key are needed to serve (--make-cert DIR makes a pair)
--bogus|64|tandrel-lab-service: unknown option --bogus
stray|64|tandrel-lab-service: unexpected argument 'stray'
--db|64|tandrel-lab-service: --db needs a value
--port 0 --cert a --key b|64|tandrel-lab-service: --port needs a number from 1 to 65535, not '0'
--keep-alive=soon|64|tandrel-lab-service: --keep-alive needs a number from 0 to 65535, not 'soon'
--list-accounts=yes|64|tandrel-lab-service: --list-accounts takes no value
--add-account a --list-accounts|64|tandrel-lab-service: choose one of --add-account, --list-accounts, --remove-account and --make-cert
--db $w/none.db --list-accounts|1|tandrel-lab-service: there is no state file $w/none.db (see --db)
--db $w/none.db --remove-account a|1|tandrel-lab-service: there is no state file $w/none.db (see --db)
--cert $w/missing.pem --key $w/missing.key --db $w/x.db|1|tandrel-lab-service: cannot use certificate $w/missing.pem with key $w/missing.key
EOF
check "listing or removing on a missing file leaves no file" no \
  "$([[ -e $w/none.db ]] && echo yes || echo no)"

# --- Accounts, the password from standard input ----------------------------------------
db="$w/state.db"
# login | standard input | exit status | output (stdout, then stderr)
while IFS='|' read -r login input want output; do
  got=$(printf "$input" | "$service" --db "$db" --add-account "$login" 2>&1)
  check "add '$login': exit status $want" "$want" $?
  check "add '$login': says" "$output" "$got"
done <<EOF
lab.user|first-pw\n|0|account lab.user stored
lab.user|second-pw\r\n|0|account lab.user stored
lab02|pw\nignored\n|0|account lab02 stored
lab03||1|tandrel-lab-service: no password on standard input
lab03|\n|1|tandrel-lab-service: no password on standard input
lab03|$(printf "%1025s" "" | tr ' ' p)\n|1|tandrel-lab-service: the password is longer than 1024 bytes
|pw\n|1|tandrel-lab-service: an account needs a name
two words|pw\n|1|tandrel-lab-service: an account name has no spaces or control characters
$(printf 'tab\there')|pw\n|1|tandrel-lab-service: an account name has no spaces or control characters
$(printf "%65s" "" | tr ' ' L)|pw\n|1|tandrel-lab-service: an account name has at most 64 characters
EOF
check "--list-accounts" $'lab.user\nlab02' "$("$service" --db "$db" --list-accounts 2>&1)"

# --- Accounts, the password typed on a terminal ------------------------------------------
# script(1) gives the service a terminal; each answer is typed once its prompt
# is there. The transcript is what the person sees: the prompts, no password.
# type LOGIN ANSWER1 ANSWER2: the transcript in $transcript, the status in $typed.
type_password() {
  coproc TERMINAL { script -qfec "$service --db $db --add-account $1" /dev/null 2>&1; }
  local part out=""
  IFS= read -r -d ':' -t 30 -u "${TERMINAL[0]}" part && out+="$part:"
  printf '%s\n' "$2" >&"${TERMINAL[1]}"
  IFS= read -r -d ':' -t 30 -u "${TERMINAL[0]}" part && out+="$part:"
  printf '%s\n' "$3" >&"${TERMINAL[1]}"
  part=$(timeout 30 cat <&"${TERMINAL[0]}")
  local terminal=$TERMINAL_PID
  wait "$terminal"
  typed=$?
  transcript=$(printf '%s' "$out$part" | tr -d '\r')
}
type_password lab04 'Typed-pw-1' 'Typed-pw-1'
check "typed password: exit status 0" 0 "$typed"
check "typed password: prompts, not echoed" \
  $'Password for lab04: \nAgain, to be sure: \naccount lab04 stored' "$transcript"
type_password lab05 'Typed-pw-1' 'Typed-pw-2'
check "two different typed passwords: exit status 1" 1 "$typed"
check "two different typed passwords: refused" \
  $'Password for lab05: \nAgain, to be sure: \ntandrel-lab-service: the two passwords differ' \
  "$transcript"
check "--list-accounts after typing" $'lab.user\nlab02\nlab04' \
  "$("$service" --db "$db" --list-accounts 2>&1)"

# --- Certificates from --make-cert, put to use ---------------------------------------------
"$service" --make-cert "$w/certs" >"$w/made" 2>"$w/made.err"
check "--make-cert: exit status 0" 0 $?
check "--make-cert: what it says" "Wrote a throwaway certificate authority and a server certificate for localhost,
127.0.0.1 and ::1, valid for 365 days, into $w/certs.
The authority's own key was not kept: it signs nothing else.

Trust the authority in the client (libTandrel, tandrel, curl):
  SSL_CERT_FILE=$w/certs/ca.pem
Start the service with:
  tandrel-lab-service --cert $w/certs/server.pem --key $w/certs/server.key" "$(cat "$w/made")"
check "--make-cert: the files and their modes" "ca.pem 644
server.key 600
server.pem 644" "$(cd "$w/certs" && stat -c '%n %a' -- * | sort)"
check "--make-cert: the chain verifies for serving" "$w/certs/server.pem: OK" \
  "$(openssl verify -purpose sslserver -CAfile "$w/certs/ca.pem" "$w/certs/server.pem" 2>&1)"
"$service" --make-cert "$w/certs" >"$w/again" 2>&1
check "--make-cert again: exit status 1" 1 $?
check "--make-cert again: replaces nothing" \
  "tandrel-lab-service: $w/certs/ca.pem exists already; remove it or choose another folder" \
  "$(cat "$w/again")"
check "--make-cert again: the key unchanged" 600 "$(stat -c %a "$w/certs/server.key")"

# Serve with exactly the arguments it printed, and trust exactly its line.
read -r -a printed <<<"$(grep -- '--cert' "$w/made")"
check "--make-cert: a command line to serve with" tandrel-lab-service "${printed[0]}"
trust=$(grep -o 'SSL_CERT_FILE=.*' "$w/made")
"$service" "${printed[@]:1}" --db "$db" --data "$data" >"$w/service.log" 2>"$w/service.err" &
pid=$!
for _ in $(seq 200); do
  grep -q 'listening on' "$w/service.log" && break
  sleep 0.05
done
# host | openssl's check of the name
while IFS='|' read -r host verify; do
  check "with $trust the certificate is good for $host" 0 "$(env "$trust" openssl s_client \
    -verify_return_error $verify -connect 127.0.0.1:443 -servername localhost </dev/null \
    2>/dev/null | grep -o -m1 'Verify return code: [0-9]*' | cut -d' ' -f4)"
done <<'EOF'
localhost|-verify_hostname localhost
127.0.0.1|-verify_ip 127.0.0.1
EOF
check "curl trusts it with --cacert for 127.0.0.1" 200 "$(curl -sS --cacert "$w/certs/ca.pem" \
  -o /dev/null -w '%{http_code}' https://127.0.0.1/login.php)"
cp "$w/certs/ca.pem" "$w/ca.pem"

# --- Removing an account ends its sessions -------------------------------------------------
sign_in lab04 Typed-pw-1
check "the typed password signs in" 302 "$status"
session=$cookie
call GET "/plugins/index.php?act=pending"
check "its session works" 200 "$status"
check "--remove-account" "account lab04 removed" \
  "$("$service" --db "$db" --remove-account lab04 2>&1)"
call GET "/plugins/index.php?act=pending"
check "the removed account's session is over" "302 /login.php" "$status $(header Location)"
check "the removed account's session: logged" \
  "127.0.0.1 - GET /plugins/index.php?act=pending 302 78 refused: unknown or ended session" \
  "$(logged)"
check "--remove-account of a removed account" "tandrel-lab-service: no account lab04 in $db" \
  "$("$service" --db "$db" --remove-account lab04 2>&1)"
check "--list-accounts after removing" $'lab.user\nlab02' \
  "$("$service" --db "$db" --list-accounts 2>&1)"
stop_service
grep -qF -- "$session" "$w/service.log" && fail "the log holds a session id" ||
  pass "the log holds no session id"
grep -qF -- Typed-pw "$w/service.log" && fail "the log holds a password" ||
  pass "the log holds no password"

finish
