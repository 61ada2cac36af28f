#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Checks that tandrel-lab-service holds its limits, from outside: one instance
# per port, request bodies refused at the cap (announced ones before they are
# sent), field lengths, idle connections and slow requests that cannot take
# every worker, and log lines that name each refusal and that no client value
# can forge.
#
# Usage (as root of a fresh user and network namespace):
#   unshare -Urn bash service_limits_test.sh SERVICE_BINARY DATA_DIR
set -uo pipefail

service=$1
data=$2
source "$(dirname "$0")/common.sh"
holders=()
cleanup_first() {
  [[ ${#holders[@]} -gt 0 ]] && kill "${holders[@]}" 2>/dev/null
  exec 9>&- 2>/dev/null
}

ip link set lo up
make_pki
printf 'limits-pw\n' | "$service" --db "$w/state.db" --add-account lab.user >/dev/null
# A long keep-alive: idle connections would hold their workers for ten minutes
# if nothing made them give way.
start_service --keep-alive 600
sign_in lab.user limits-pw
session=$cookie
limit=16777216

# --- One instance per port ------------------------------------------------------
# A second instance on a port in use must say so and stop, not share the port.
# options | message on standard error
while IFS='|' read -r options message; do
  read -r -a extra <<<"$options"
  timeout 60 "$service" --cert "$w/server.pem" --key "$w/server.key" --db "$w/second.db" \
    --data "$data" "${extra[@]}" >"$w/second.out" 2>"$w/second.err"
  check "second instance ($options): exit status 1" 1 $?
  check "second instance ($options): the reason" "$message" "$(cat "$w/second.err")"
  check "second instance ($options): never listened" "" "$(cat "$w/second.out")"
done <<'EOF'
|tandrel-lab-service: cannot listen on 127.0.0.1:443: address already in use
--port=443 --listen 127.0.0.1|tandrel-lab-service: cannot listen on 127.0.0.1:443: address already in use
--listen 0.0.0.0|tandrel-lab-service: cannot listen on 0.0.0.0:443: address already in use
--listen 192.0.2.1 --port 8443|tandrel-lab-service: cannot listen on 192.0.2.1:8443: cannot assign requested address
EOF
call GET "/plugins/index.php?act=pending"
check "the first instance still answers" 200 "$status"

# --- A slow handshake -------------------------------------------------------------
# late_hello PAUSE: connects, waits PAUSE seconds before its TLS hello (as a
# client on a loaded machine, under a memory checker or an emulator may), then
# asks for the pending work. Prints the answer's status line, or what ended it.
late_hello() {
  python3 - "$w/ca.pem" "$1" "$session" <<'PY'
import socket, ssl, sys, time
ca, pause, cookie = sys.argv[1], float(sys.argv[2]), sys.argv[3]
context = ssl.create_default_context(cafile=ca)
with socket.create_connection(("127.0.0.1", 443)) as raw:
    time.sleep(pause)
    try:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(("GET /plugins/index.php?act=pending HTTP/1.1\r\nHost: localhost\r\n"
                         "Cookie: PHPSESSID=%s\r\n\r\n" % cookie).encode())
            answer = b""
            while b"\r\n" not in answer:
                piece = tls.recv(4096)
                if not piece:
                    break
                answer += piece
        print(answer.split(b"\r\n")[0].decode() or "closed without an answer")
    except (ssl.SSLError, OSError) as error:
        print("handshake failed")
PY
}
# The server library alone would give up on the hello after five seconds.
check "a hello 8 s after the connect is served (request limit 60 s)" "HTTP/1.1 200 OK" \
  "$(late_hello 8)"

# --- Bodies over the cap -----------------------------------------------------------
head -c $limit /dev/zero | tr '\0' x >"$w/at-limit"
head -c $((limit + 1)) /dev/zero | tr '\0' x >"$w/over-limit"
add="https://localhost/plugins/index.php?act=request-add"
# curl sends "Expect: 100-continue" before a large body unless told not to;
# chunks announce no length, so the cap is found while reading.
# what | curl options | file | status | error text
while IFS='|' read -r what options file want text; do
  read -r -a extra <<<"$options"
  log_mark
  code=$(curl -sS --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 -D "$w/headers" \
    -o "$w/body" -w '%{http_code}' -H "Cookie: PHPSESSID=$session" "${extra[@]}" \
    --data-binary "@$w/$file" "$add")
  check "$what: $want" "$want" "$code"
  check "$what: error text" "<response><error>$text</error></response>" "$(cat "$w/body")"
  check "$what: the connection ends" close "$(header Connection)"
  check "$what: logged" \
    "127.0.0.1 - POST /plugins/index.php?act=request-add $want $(stat -c %s "$w/body") refused: $text" \
    "$(logged)"
done <<EOF
one byte over, waiting for 100 Continue|-H Expect:100-continue|over-limit|413|a body of $((limit + 1)) bytes is over the limit of $limit bytes
one byte over, sent at once|-H Expect:|over-limit|413|a body of $((limit + 1)) bytes is over the limit of $limit bytes
one byte over, in chunks|-H Transfer-Encoding:chunked|over-limit|413|the body is over the limit of $limit bytes
EOF
# At the cap the body is read and judged as a text.
code=$(curl -sS --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 -o "$w/body" \
  -w '%{http_code}' -H "Cookie: PHPSESSID=$session" --data-binary "@$w/at-limit" "$add")
check "a body at the cap: read whole and refused as XML" \
  "400 <response><error>malformed XML: No document element found</error></response>" \
  "$code $(cat "$w/body")"

# Raw requests: what each answer starts with, and that the service ends the
# connection itself (the client keeps its side open, -ign_eof). The first
# announces a body that never comes: the answer cannot wait for it.
raw() {
  printf "$1" | timeout 60 openssl s_client -quiet -ign_eof -CAfile "$w/ca.pem" \
    -connect 127.0.0.1:443 -servername localhost 2>/dev/null | tr -d '\r'
  return "${PIPESTATUS[1]}"
}
head="Host: localhost\r\nCookie: PHPSESSID=$session\r\n"
# what | request | status line | error text
while IFS='|' read -r what request line text; do
  log_mark
  answer=$(raw "$request")
  check "$what: closed by the service" 0 $?
  check "$what: status" "$line" "$(head -1 <<<"$answer")"
  check "$what: error text" "<response><error>$text</error></response>" "$(tail -1 <<<"$answer")"
  check_match "$what: logged" " refused: $text\$" "$(logged)"
done <<EOF
announced over the cap, never sent|POST /plugins/index.php?act=request-add HTTP/1.1\r\n${head}Content-Length: 1000000000\r\n\r\n|HTTP/1.1 413 Payload Too Large|a body of 1000000000 bytes is over the limit of $limit bytes
length not a number|POST /plugins/index.php?act=request-add HTTP/1.1\r\n${head}Content-Length: 12x\r\n\r\n|HTTP/1.1 400 Bad Request|Content-Length '12x' is not a number
unknown transfer coding|POST /plugins/index.php?act=request-add HTTP/1.1\r\n${head}Transfer-Encoding: gzip\r\n\r\n|HTTP/1.1 501 Not Implemented|transfer coding 'gzip' is not supported
multipart body|POST /plugins/index.php?act=request-add HTTP/1.1\r\n${head}Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 4\r\n\r\n--b\n|HTTP/1.1 415 Unsupported Media Type|multipart bodies are not taken
other method|PUT /plugins/index.php HTTP/1.1\r\n${head}Content-Length: 2\r\n\r\nhi|HTTP/1.1 405 Method Not Allowed|method PUT is not served here
GET with a body|GET /plugins/index.php?act=pending HTTP/1.1\r\n${head}Content-Length: 2\r\n\r\nhi|HTTP/1.1 400 Bad Request|a GET request takes no body
EOF

# --- Field lengths -------------------------------------------------------------------
call GET "/plugins/index.php?act=free-orders&n=10"
mapfile -t numbers < <(grep -o '[0-9]\{10\}' <<<"$body")
next=0
order() { # ID NAME: an order text for the next issued number
  printf '<request><order orderno="%s" action="add"><patient id="%s" name="%s" sex="F"/>' \
    "${numbers[$next]}" "$1" "$2"
  printf '<test code="GLU"/></order></request>'
}
repeat() { printf "%${2}s" "" | sed "s/ /$1/g"; }
long_code=$(repeat C 100)
# what | patient id | patient name | status | error text
while IFS='|' read -r what id name want text; do
  call POST "/plugins/index.php?act=request-add" "$(order "$id" "$name")"
  check "$what: $want" "$want" "$status"
  if [[ $want == 200 ]]; then
    check "$what: accepted" "<response><order orderno=\"${numbers[$next]}\" status=\"accepted\"/></response>" "$body"
    # What is stored must print.
    call GET "/print.php?action=savereport&id=${numbers[$next]}"
    check "$what: its report prints" "200 application/pdf" "$status $(header Content-Type)"
    next=$((next + 1))
  else
    check "$what: error text" "<response><error>$text</error></response>" "$body"
    check "$what: logged" "127.0.0.1 lab.user POST /plugins/index.php?act=request-add 400 ${#body} refused: $text" "$(logged)"
  fi
done <<EOF
name of 128 characters|P-1|$(repeat N 128)|200|
name of 128 two-byte characters|P-2|$(repeat é 128)|200|
id of 64 characters|$(repeat I 64)|Jane Doe|200|
name of 129 characters|P-3|$(repeat N 129)|400|the patient's name is longer than 128 characters
name of 70000 characters|P-3|$(repeat N 70000)|400|the patient's name is longer than 128 characters
id of 65 characters|$(repeat I 65)|Jane Doe|400|the patient's id is longer than 64 characters
name with a control character|P-3|Jane&#27;Doe|400|the patient's name holds a control character
EOF
# target | body | error text
while IFS='|' read -r target text answer; do
  if [[ -n $text ]]; then call POST "$target" "$text"; else call GET "$target"; fi
  check "${target:0:60}: 400" 400 "$status"
  check "${target:0:60}: error text" "<response><error>$answer</error></response>" "$body"
done <<EOF
/plugins/index.php?act=send-info&db-version=$(repeat 7 65)&update-time=now||db-version is longer than 64 characters
/plugins/index.php?act=send-info&db-version=7&update-time=$(repeat 1 65)||update-time is longer than 64 characters
/plugins/index.php?act=request-add|<request><order orderno="${numbers[9]}" action="add"><patient id="P" name="N"/><test code="$long_code"/></order></request>|unknown test code '$(repeat C 40)...'
/plugins/index.php?act=upload-consumable|<consumables date="2026-12-16">$(repeat '<item code="SWAB-ALC" quantity="1"\/>' 1001)</consumables>|the upload lists more than 1000 items
EOF
call GET "/plugins/index.php?act=$(repeat a 300)"
check "an act of 300 characters: quoted shortened" \
  "<response><error>unknown act '$(repeat a 40)...'</error></response>" "$body"

# --- Log lines no value can forge -------------------------------------------------------
# Each request adds exactly one line; what a client chose is escaped.
forged='2026-01-01 00:00:00 127.0.0.1 admin GET /index.php 200 0'
cookie=""
# form or target | log line after the date and time
while IFS='|' read -r request line; do
  if [[ $request == /* ]]; then call GET "$request"; else call POST /login.php "$request"; fi
  check "logged: $line" "$line" "$(logged)"
  check "one line for $line" $((mark + 1)) "$(wc -l <"$w/service.log")"
done <<EOF
login=evil%0A${forged// /%20}&password=x|127.0.0.1 evil\x0a2026-01-01\x2000:00:00\x20127.0.0.1\x20admin... POST /login.php 200 446 refused: no account of that name
login=back%5Cx0aslash&password=x|127.0.0.1 back\x5cx0aslash POST /login.php 200 446 refused: no account of that name
login=s%C3%A9verine&password=x|127.0.0.1 s\xc3\xa9verine POST /login.php 200 446 refused: no account of that name
login=$(repeat L 65)&password=x|127.0.0.1 $(repeat L 40)... POST /login.php 200 446 refused: login name longer than 64 characters
EOF
cookie=$session
call GET "/plugins/index.php?act=x%0D%0A${forged// /%20}"
check "an act with a line break: logged on one line" \
  "127.0.0.1 lab.user GET /plugins/index.php?act=x%0D%0A${forged// /%20} 404 $(stat -c %s "$w/body") refused: unknown act 'x\x0d\x0a2026-01-01 00:00:00 127.0.0.1 admin G...'" \
  "$(logged)"
call GET "/nowhere%0Aforged"
check "a path with a line break: logged on one line" \
  "127.0.0.1 lab.user GET /nowhere%0Aforged 404 $(stat -c %s "$w/body") refused: no such page: /nowhere\x0aforged" \
  "$(logged)"
check "no forged line in the log" "" "$(grep -F 'admin GET /index.php' "$w/service.log")"

# --- Idle connections cannot take every worker ----------------------------------------
# 80 TLS connections that never send a request, more than the 64 workers; a
# normal request must still be answered. Without room made it would wait for
# the ten-minute keep-alive.
mkfifo "$w/hold"
exec 9<>"$w/hold"
for i in $(seq 80); do
  openssl s_client -brief -CAfile "$w/ca.pem" -connect 127.0.0.1:443 -servername localhost \
    <"$w/hold" >"$w/idle$i" 2>&1 &
  holders+=($!)
done
for _ in $(seq 600); do
  [[ $(cat "$w"/idle* | grep -c 'CONNECTION ESTABLISHED') -ge 64 ]] && break
  sleep 0.1
done
check "64 idle connections hold every worker" yes \
  "$([[ $(cat "$w"/idle* | grep -c 'CONNECTION ESTABLISHED') -ge 64 ]] && echo yes)"
code=$(curl -sS --max-time 60 --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 \
  -o /dev/null -w '%{http_code}' -H "Cookie: PHPSESSID=$session" \
  "https://localhost/plugins/index.php?act=pending")
check "a request among 80 idle connections is answered" 200 "$code"
check_match "the log tells that idle connections made room" \
  $'\n[0-9-]{10} [0-9:]{8} closed [0-9]+ idle connections?: all 64 workers were taken\n' \
  "$(cat "$w/service.log")"
# Stopping does not wait for the idle connections still open.
stop_service
check "the log ends with a clean stop" stopped "$(tail -1 "$w/service.log" | cut -d' ' -f3-)"
kill "${holders[@]}" 2>/dev/null
wait "${holders[@]}" 2>/dev/null
holders=()

# --- Slow requests cannot take every worker either --------------------------------------
# Clients that send their request bodies a byte every half second, as many as
# there are workers: a normal request must still be answered, and each slow
# request is cut once it has taken longer than the request limit to arrive.
bound=20
start_service --keep-alive 600 --request-timeout $bound
# slow NAME REQUEST: sends REQUEST (a printf format) at once, then one byte
# every half second for as long as the connection lasts. NAME.err gets the TLS
# client's notes, NAME.out the answer, NAME.end the second it ended.
slow() {
  {
    { printf "$2"; while :; do read -r -t 0.5 -u 9 _; printf x || exit; done; } |
      timeout 200 openssl s_client -brief -ign_eof -CAfile "$w/ca.pem" -connect 127.0.0.1:443 \
        -servername localhost >"$w/$1.out" 2>"$w/$1.err"
    date +%s >"$w/$1.end"
  } &
  holders+=($!)
}
slow_head="POST /plugins/index.php?act=pending HTTP/1.1\r\nHost: localhost\r\nX-Slow: "
slow_body="POST /plugins/index.php?act=request-add HTTP/1.1\r\n${head}Content-Length: 100000\r\n\r\n"
# wait_for COUNT PATTERN: waits (two minutes at most) until COUNT files match.
wait_for() {
  for _ in $(seq 1200); do
    # shellcheck disable=SC2086
    [[ $(ls $2 2>/dev/null | wc -l) -ge $1 ]] && return 0
    sleep 0.1
  done
  return 1
}
# sum PATTERN: the sum of the counts of the log lines after the mark that
# say "closed N PATTERN".
sum() {
  tail -n +$((mark + 1)) "$w/service.log" | sed -n "s/^.* closed \([0-9]*\) $1.*/\1/p" |
    awk '{ n += $1 } END { print n + 0 }'
}
log_mark
for i in $(seq 64); do slow "body$i" "$slow_body"; done
for _ in $(seq 600); do
  [[ $(cat "$w"/body*.err | grep -c 'CONNECTION ESTABLISHED') -ge 64 ]] && break
  sleep 0.1
done
check "64 slow clients hold every worker" yes \
  "$([[ $(cat "$w"/body*.err | grep -c 'CONNECTION ESTABLISHED') -ge 64 ]] && echo yes)"
code=$(curl -sS --max-time 60 --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 \
  -o /dev/null -w '%{http_code}' -H "Cookie: PHPSESSID=$session" \
  "https://localhost/plugins/index.php?act=pending")
check "a request among 64 slow ones is answered" 200 "$code"
# Made room for, not let in once the slow ones ran out of time.
check "it was answered before any slow request ran out of time" 0 \
  "$(tail -n +$((mark + 1)) "$w/service.log" | sed '/act=pending 200/q' | grep -c 'slow connection')"
wait_for 64 "$w/body*.end"
check "every slow client was cut off" 64 "$(ls "$w"/body*.end | wc -l)"
check "each slow connection closed once: to make room or for taking too long" 64 \
  "$(($(sum 'idle connection') + $(sum 'slow connection')))"
check_match "the log tells that slow connections were closed" \
  $'\n[0-9-]{10} [0-9:]{8} closed [0-9]+ slow connections?: (its request|their requests) took longer than 20 seconds to arrive\n' \
  "$(cat "$w/service.log")"
# Each slow body ends in one refusal: cut for its time, or to make room.
late="refused: the request took longer than $bound seconds to arrive"
check "each slow body is logged once as refused" 64 \
  "$(tail -n +$((mark + 1)) "$w/service.log" |
    grep -c -e " 400 [0-9]* $late\$" -e ' 400 [0-9]* refused: the body ended before it was complete$')"
check "some slow bodies were cut for their time" yes \
  "$(tail -n +$((mark + 1)) "$w/service.log" | grep -q " $late\$" && echo yes)"

# Alone, a slow request is cut after the limit and not before; a request that
# arrives within the limit is served, however slowly it came, and the limit
# starts again with each request on a kept-alive connection: these two take
# longer than the limit together, with a pause between them.
log_mark
started=$(date +%s)
slow lone-head "$slow_head"
slow lone-body "$slow_body"
body="login=lab.user&password=limits-pw"
{
  {
    for part in 'GET /plugins/index.php?act=pending HTTP/1.1\r\n' 'Host: localhost\r\n' \
      "Cookie: PHPSESSID=$session\r\n" '\r\n'; do
      printf "$part"
      read -r -t 2.7 -u 9 _
    done
    read -r -t 6 -u 9 _
    # The service ends the connection after its answer, however long the
    # sign-in takes.
    printf 'POST /login.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: %s\r\n' "${#body}"
    printf 'Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n'
    for part in "${body:0:9}" "${body:9:9}" "${body:18:9}" "${body:27}"; do
      read -r -t 2.7 -u 9 _
      printf '%s' "$part"
    done
  } | timeout 200 openssl s_client -brief -ign_eof -CAfile "$w/ca.pem" -connect 127.0.0.1:443 \
    -servername localhost >"$w/kept.out" 2>"$w/kept.err"
  date +%s >"$w/kept.end"
} &
holders+=($!)
wait_for 3 "$w/lone-head.end $w/lone-body.end $w/kept.end"
for name in lone-head lone-body; do
  took=$(($(cat "$w/$name.end") - started))
  check "$name: cut after the limit, not before" yes \
    "$([[ $took -ge $bound && $took -lt $((bound + 60)) ]] && echo yes)"
done
check "two slow connections closed for their time" 2 "$(sum 'slow connection')"
check "the slow body is logged as refused for its time" 1 \
  "$(tail -n +$((mark + 1)) "$w/service.log" |
    grep -c "^[0-9-]* [0-9:]* 127.0.0.1 - POST /plugins/index.php?act=request-add 400 [0-9]* $late\$")"
check "two slow requests within the limit on one connection are both answered" \
  "HTTP/1.1 200
HTTP/1.1 302" "$(grep -o 'HTTP/1\.1 [0-9]\{3\}' "$w/kept.out")"
check "their connection outlived the limit" yes \
  "$([[ $(($(cat "$w/kept.end") - started)) -gt $bound ]] && echo yes)"
stop_service
wait "${holders[@]}" 2>/dev/null
holders=()

# The handshake's limit is the request limit: a hello later than that is not
# waited for.
start_service --keep-alive 600 --request-timeout 2
check "a hello 8 s after the connect is not waited for (request limit 2 s)" "handshake failed" \
  "$(late_hello 8)"
stop_service

# --- No secrets in the log --------------------------------------------------------------
for what in limits-pw "$session"; do
  grep -qF -- "$what" "$w/service.log" "$w/service.err" && fail "the log holds a secret" ||
    pass "the log holds no password or session id"
done
check "stderr is empty" "" "$(cat "$w/service.err")"

finish
