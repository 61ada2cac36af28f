#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Checks tandrel-lab-service from outside, with curl and the openssl command
# line as the clients: each answer's status, headers and bytes, the state
# that survives a restart, and a log free of passwords and session ids.
#
# Usage (as root of a fresh user and network namespace):
#   unshare -Urn bash service_curl_test.sh SERVICE_BINARY DATA_DIR
set -uo pipefail

service=$1
data=$2
source "$(dirname "$0")/common.sh"

ip link set lo up
make_pki

# --- An account whose password needs every kind of form escaping ------------
login="lab.user"
password='Tr0ub4dor&3=x%41+ y'
# The library's form: every byte but letters and digits as %XX.
encoded_password=$(printf '%s' "$password" | od -An -tx1 -v | tr -d ' \n' |
  sed 's/../&\n/g' | while read -r h; do
    [[ -z $h ]] && continue
    c=$(printf "\\x$h")
    if [[ $c =~ [A-Za-z0-9] ]]; then printf '%s' "$c"; else printf '%%%s' "${h^^}"; fi
  done)
check "add-account prints no password" "account lab.user stored" \
  "$(printf '%s\n' "$password" | "$service" --db "$w/state.db" --add-account "$login")"

start_service
xml="text/xml; charset=UTF-8"
login_form_failed=$(cat <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in - Tandrel Reference Laboratory</title></head>
<body>
<h1>Sign in</h1>
<p class="error">Wrong login or password.</p>
<form method="post" action="/login.php">
<label>Login <input name="login" autocomplete="username"></label>
<label>Password <input type="password" name="password" autocomplete="current-password"></label>
<button type="submit">Sign in</button>
</form>
</body></html>
EOF
)

# --- Login ------------------------------------------------------------------
# A refused login gets the form again with status 200; the log says why.
# body | what | log line
while IFS='|' read -r form what line; do
  call POST /login.php "$form"
  check "login $what: 200" 200 "$status"
  check "login $what: the form again" "$login_form_failed" "$body"
  check "login $what: HTML" "text/html; charset=UTF-8" "$(header Content-Type)"
  check "login $what: no cookie" "" "$(header Set-Cookie)"
  check "login $what: logged as refused" "$line" "$(logged)"
done <<EOF
login=lab%2Euser&password=wrong|wrong password|127.0.0.1 lab.user POST /login.php 200 446 refused: wrong password
login=nobody&password=$encoded_password|unknown login|127.0.0.1 nobody POST /login.php 200 446 refused: no account of that name
login=lab%2Euser&password=${password}|password sent without encoding|127.0.0.1 lab.user POST /login.php 200 446 refused: wrong password
login=lab%2Euser|no password|127.0.0.1 lab.user POST /login.php 200 446 refused: login without a name or a password
password=$encoded_password|no login|127.0.0.1 - POST /login.php 200 446 refused: login without a name or a password
EOF

# Two encodings of the same form: the library's and curl's own.
call POST /login.php "login=lab%2Euser&password=$encoded_password"
check "login: 302" 302 "$status"
check "login: to the start page" /index.php "$(header Location)"
check "login: one Set-Cookie" 1 "$(grep -ci '^Set-Cookie:' "$w/headers")"
set_cookie=$(header Set-Cookie)
check_match "login: PHPSESSID cookie" '^PHPSESSID=[a-z0-9]{32}; path=/; HttpOnly$' "$set_cookie"
session=${set_cookie:10:32}
check "login: logged as signed in" "127.0.0.1 lab.user POST /login.php 302 78 signed in" "$(logged)"
# Its log line is waited for too: it is written just after the answer, and
# must not be taken for the next request's.
log_mark
status=$(curl -sS --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 -o /dev/null \
  -w '%{http_code}' --data-urlencode "login=$login" --data-urlencode "password=$password" \
  https://localhost/login.php)
check "login with curl's form encoding: 302" 302 "$status"
check "login with curl's form encoding: logged as signed in" \
  "127.0.0.1 lab.user POST /login.php 302 78 signed in" "$(logged)"

# --- Without a live session every page sends the caller to the login -------
# A cookie that names no live session is worth a note in the log.
# method | target | cookie | log note
while IFS='|' read -r method target with note; do
  cookie=$with
  if [[ $method == POST ]]; then call POST "$target" "<request/>"; else call GET "$target"; fi
  check "no session, $method $target: 302" 302 "$status"
  check "no session, $method $target: to the login" /login.php "$(header Location)"
  check "no session, $method $target: logged" "127.0.0.1 - $method $target 302 78$note" "$(logged)"
done <<'EOF'
GET|/plugins/index.php?act=pending||
GET|/plugins/index.php?act=get-catalog&catalog=tests||
POST|/plugins/index.php?act=request-add||
GET|/print.php?action=savereport&id=2612160001&logo&seal||
GET|/index.php|0123456789abcdefghijklmnopqrstuv| refused: unknown or ended session
GET|/plugins/index.php?act=free-orders&n=5|0123456789abcdefghijklmnopqrstuv| refused: unknown or ended session
EOF
cookie=$session

# --- Catalogues: the data files, byte for byte -------------------------------
for name in bio tests containertypes panels; do
  call GET "/plugins/index.php?act=get-catalog&catalog=$name"
  check "catalogue $name: 200" 200 "$status"
  check "catalogue $name: XML" "$xml" "$(header Content-Type)"
  cmp -s "$w/body" "$data/$name.xml" && pass "catalogue $name: the data file" ||
    fail "catalogue $name: the data file"
done
call GET "/plugins/index.php?act=get-consumable-dict"
check "consumables: 200" 200 "$status"
cmp -s "$w/body" "$data/consumables.xml" && pass "consumables: the data file" ||
  fail "consumables: the data file"

# --- Refused plugin requests ---------------------------------------------------
# The log line ends with the error text.
# method | target | status | body
while IFS='|' read -r method target want answer; do
  if [[ $method == POST ]]; then call POST "$target" "<request/>"; else call GET "$target"; fi
  check "$method $target: $want" "$want" "$status"
  check "$method $target: error text" "$answer" "$body"
  reason=${answer#<response><error>}
  check "$method $target: logged with the reason" \
    "127.0.0.1 lab.user $method $target $want ${#body} refused: ${reason%</error></response>}" \
    "$(logged)"
done <<'EOF'
GET|/plugins/index.php?act=get-catalog&catalog=Tests|404|<response><error>unknown catalogue 'Tests'</error></response>
GET|/plugins/index.php?act=get-catalog|404|<response><error>unknown catalogue ''</error></response>
GET|/plugins/index.php?act=nonsense|404|<response><error>unknown act 'nonsense'</error></response>
GET|/plugins/index.php|404|<response><error>no act given</error></response>
POST|/plugins/index.php?act=get-catalog&catalog=tests|405|<response><error>act get-catalog takes GET</error></response>
GET|/plugins/index.php?act=request-add|405|<response><error>act request-add takes POST</error></response>
GET|/plugins/index.php?act=free-orders&n=0|400|<response><error>n must be a number from 1 to 1000</error></response>
GET|/plugins/index.php?act=free-orders&n=-5|400|<response><error>n must be a number from 1 to 1000</error></response>
GET|/plugins/index.php?act=free-orders&n=1001|400|<response><error>n must be a number from 1 to 1000</error></response>
GET|/plugins/index.php?act=free-orders&n=ten|400|<response><error>n must be a number from 1 to 1000</error></response>
GET|/plugins/index.php?act=free-orders|400|<response><error>n must be a number from 1 to 1000</error></response>
GET|/plugins/index.php?act=send-info&db-version=7|400|<response><error>db-version and update-time are both needed</error></response>
GET|/print.php?action=savereport&id=9999999999&logo&seal|404|<response><error>there is no order 9999999999</error></response>
GET|/print.php?action=saveallreports&id=9999999999&logo&seal|404|<response><error>there is no order 9999999999</error></response>
GET|/print.php?action=printall&id=9999999999|404|<response><error>unknown action</error></response>
GET|/nowhere.php|404|<response><error>no such page: /nowhere.php</error></response>
EOF

# --- Free order numbers: ten digits, never the same twice --------------------
issued="$w/issued"
: >"$issued"
for n in 1 3 1000 7; do
  call GET "/plugins/index.php?act=free-orders&n=$n"
  check "free-orders n=$n: 200" 200 "$status"
  check_match "free-orders n=$n: the list" "^<orders>(<orderno>[0-9]{10}</orderno>){$n}</orders>$" \
    "$body"
  grep -o '<orderno>[0-9]*' <<<"$body" | cut -c10- >>"$issued"
done
check "free-orders: 1011 numbers, none repeated" "1011 1011" \
  "$(wc -l <"$issued") $(sort -u "$issued" | wc -l)"
orderno=$(sed -n 2p "$issued")
other=$(sed -n 3p "$issued")

order_text() { # NUMBER ACTION TESTS...
  local number=$1 action=$2
  shift 2
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<request>\n'
  printf '  <order orderno="%s" action="%s">\n' "$number" "$action"
  printf '    <patient id="P-1042" name="Jane Doe" birthdate="1984-03-07" sex="F"/>\n'
  for t in "$@"; do printf '    <test code="%s"/>\n' "$t"; done
  printf '  </order>\n</request>\n'
}
plugin() { call POST "/plugins/index.php?act=$1" "$2"; }

# --- Orders ------------------------------------------------------------------
plugin request-add "$(order_text "$orderno" add GLU HB)"
check "create: 200" 200 "$status"
check "create: accepted" "<response><order orderno=\"$orderno\" status=\"accepted\"/></response>" \
  "$body"

# act | text | status | answer
while IFS='|' read -r act text want answer; do
  plugin "$act" "$text"
  check "$act refused ($answer): $want" "$want" "$status"
  check "$act refused: error text" "<response><error>$answer</error></response>" "$body"
done <<EOF
request-add|$(order_text "$orderno" add GLU | tr -d '\n')|400|order number $orderno is already used
request-add|$(order_text 0000000001 add GLU | tr -d '\n')|400|order number 0000000001 was not issued to this account
request-add|$(order_text "$other" add GLU XYZ | tr -d '\n')|400|unknown test code 'XYZ'
request-add|$(order_text "$other" add GLU GLU | tr -d '\n')|400|test GLU is requested twice
request-add|$(order_text "$other" add | tr -d '\n')|400|the order requests no test
request-add|$(order_text "$other" edit GLU | tr -d '\n')|400|this request takes an order with action="add"
request-add|<request><order orderno="$other" action="add"><test code="GLU"/>|400|malformed XML: Start-end tags mismatch
request-edit|$(order_text "$other" edit GLU | tr -d '\n')|400|there is no order $other
request-delete|<request><order orderno="$other" action="delete"/></request>|404|there is no order $other
request-result|<request><orderno>$other</orderno></request>|404|there is no order $other
request-result|<request><orderno></orderno></request>|400|order number '' is not ten digits
request-orders|<request><date_start>2026/13/01</date_start><date_end>2026/12/31</date_end></request>|400|date_start and date_end must be dates YYYY/MM/DD
upload-consumable|<consumables date="2026-12-16"><item code="TUBE-GOLD" quantity="1"/></consumables>|400|unknown consumable 'TUBE-GOLD'
upload-consumable|<consumables date="2026-12-16"><item code="SWAB-ALC" quantity="0"/></consumables>|400|quantity of SWAB-ALC must be a whole number above 0
EOF

pending_entry() { # NUMBER TESTS
  printf '<order orderno="%s" created="[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" tests="%s"/>' "$1" "$2"
}
call GET "/plugins/index.php?act=pending"
check "pending: 200" 200 "$status"
check_match "pending: lists the new order with its 2 tests" "^<pending>$(pending_entry "$orderno" 2)</pending>$" "$body"

# Results: the catalogue's names, units and ranges; values near the range.
result_line() { # CODE NAME UNIT RANGE VALUE_PATTERN
  printf '<test code="%s" name="%s" value="(%s)" unit="%s" range="%s" status="final"/>' "$1" "$2" "$5" "$3" "$4"
}
plugin request-result "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><orderno>$orderno</orderno></request>"
check "results: 200" 200 "$status"
pattern="^<results orderno=\"$orderno\">$(result_line GLU Glucose mmol/L 3.9-5.6 '[0-9]+\.[0-9]')$(result_line HB Haemoglobin g/L 120-160 '[0-9]+')</results>$"
check_match "results: GLU and HB, final" "$pattern" "$body"
first_results=$body
glu=$(grep -o 'code="GLU" name="Glucose" value="[0-9.]*' <<<"$body" | grep -o '[0-9.]*$')
hb=$(grep -o 'code="HB" name="Haemoglobin" value="[0-9]*' <<<"$body" | grep -o '[0-9]*$')
check "results: values within the range widened by a tenth" "yes yes" \
  "$(awk -v g="$glu" -v h="$hb" 'BEGIN { print (g >= 3.73 && g <= 5.77) ? "yes" : "no",
                                                (h >= 116 && h <= 164) ? "yes" : "no" }')"
plugin request-result "<request><orderno>$orderno</orderno></request>"
check "results: the same values when asked again" "$first_results" "$body"
call GET "/plugins/index.php?act=pending"
check "pending: empty once the results were collected" "<pending></pending>" "$body"

plugin request-edit "$(order_text "$orderno" edit GLU HB CRP)"
check "edit: accepted" "<response><order orderno=\"$orderno\" status=\"accepted\"/></response>" "$body"
call GET "/plugins/index.php?act=pending"
check_match "pending: the edited order is back with 3 tests" "^<pending>$(pending_entry "$orderno" 3)</pending>$" "$body"
plugin request-result "<request><orderno>$orderno</orderno></request>"
check_match "results after the edit: GLU, HB, CRP" "^<results orderno=\"$orderno\">$(result_line GLU Glucose mmol/L 3.9-5.6 "$glu")$(result_line HB Haemoglobin g/L 120-160 "$hb")$(result_line CRP C-reactive\ protein mg/L 0-5 '[0-9]+\.[0-9]')</results>$" "$body"

today=$(date +%Y/%m/%d)
yesterday=$(date -d yesterday +%Y/%m/%d)
# start | end | expected order list (regex)
while IFS='|' read -r from to want; do
  plugin request-orders "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><date_start>$from</date_start><date_end>$to</date_end></request>"
  check "orders $from..$to: 200" 200 "$status"
  check_match "orders $from..$to: the list" "^<orders>$want</orders>$" "$body"
done <<EOF
$today|$today|<order orderno="$orderno" created="${today//\//-} [0-9:]{8}"/>
$yesterday|$today|<order orderno="$orderno" created="${today//\//-} [0-9:]{8}"/>
$yesterday|$yesterday|
$today|$yesterday|
EOF

call GET "/plugins/index.php?act=send-info&db-version=1%2E2&update-time=2014%2D01%2D31%2012%3A00"
check "send-info: 200" 200 "$status"
check "send-info: accepted" '<response><clientinfo status="accepted"/></response>' "$body"
check "send-info: stored decoded" "lab.user|1.2|2014-01-31 12:00" \
  "$(sqlite3 "$w/state.db" 'SELECT login, db_version, update_time FROM client_info')"

plugin upload-consumable '<?xml version="1.0" encoding="UTF-8"?>
<consumables date="2026-12-16">
  <item code="TUBE-EDTA-3" quantity="120"/>
  <item code="SWAB-ALC" quantity="400"/>
</consumables>'
check "consumables upload: accepted" '<response><consumables items="2" status="accepted"/></response>' "$body"
check "consumables upload: stored" "2026-12-16|TUBE-EDTA-3|120 2026-12-16|SWAB-ALC|400" \
  "$(sqlite3 "$w/state.db" 'SELECT u.date, i.code, i.quantity FROM consumable_items i
      JOIN consumable_uploads u ON u.id = i.upload_id ORDER BY i.rowid' | tr '\n' ' ' | sed 's/ $//')"

# --- Reports -------------------------------------------------------------------
call GET "/print.php?action=savereport&id=$orderno&logo&seal"
check "savereport: 200" 200 "$status"
check "savereport: PDF" application/pdf "$(header Content-Type)"
cp "$w/body" "$w/report.pdf"
check_match "savereport: pdfinfo reads one page" $'Pages:[ ]+1\n' "$(pdfinfo "$w/report.pdf" 2>&1)"
text=$(pdftotext -layout "$w/report.pdf" - 2>&1)
for want in "Tandrel Reference Laboratory" "$orderno" "Jane Doe (P-1042)" "1984-03-07" \
  "Glucose (GLU)" "Haemoglobin (HB)" "C-reactive protein (CRP)" "VALIDATED"; do
  [[ $text == *"$want"* ]] && pass "savereport: shows $want" || fail "savereport: shows $want"
done
[[ $text =~ Glucose\ \(GLU\)\ +$glu\ +mmol/L\ +3\.9-5\.6\ +final ]] &&
  pass "savereport: the GLU row" || fail "savereport: the GLU row"
call GET "/print.php?action=savereport&id=$orderno"
[[ $(pdftotext "$w/body" - 2>&1) != *VALIDATED* ]] && pass "savereport without seal: no stamp" ||
  fail "savereport without seal: no stamp"

call GET "/print.php?action=saveallreports&id=$orderno&logo&seal"
check "saveallreports: 200" 200 "$status"
check "saveallreports: JSON" application/json "$(header Content-Type)"
check "saveallreports: one report per test" "$orderno-GLU.pdf $orderno-HB.pdf $orderno-CRP.pdf" \
  "$(jq -r '[.data[].name] | join(" ")' "$w/body")"
i=0
for name in Glucose Haemoglobin C-reactive; do
  jq -r ".data[$i].pdf" "$w/body" | base64 -d >"$w/all$i.pdf"
  check_match "saveallreports: report $i is a PDF" $'Pages:[ ]+1\n' "$(pdfinfo "$w/all$i.pdf" 2>&1)"
  [[ $(pdftotext "$w/all$i.pdf" - 2>&1) == *"$name"* ]] && pass "saveallreports: report $i shows $name" ||
    fail "saveallreports: report $i shows $name"
  i=$((i + 1))
done
check "saveallreports: Base64 on one line" 0 "$(grep -c '\\n' "$w/body")"

# --- Malformed request lines ----------------------------------------------------
# The library's placeholder request has spaces inside its target; a line whose
# method and target are a header's name and value must be logged as unreadable.
# The connection ends after the answer, so the header lines that follow are
# not read as requests of their own: one log line each.
# what | request target | method | status | log line
while IFS='|' read -r what target method want line; do
  log_mark
  status=$(curl -sS --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 -o /dev/null \
    -w '%{http_code}' -X "$method" --request-target "$target" \
    -H "Cookie: PHPSESSID=$cookie" https://localhost/)
  check "request line $what: $want" "$want" "$status"
  check "request line $what: one log line" "$line" "$(logged)"
  check "request line $what: nothing more logged" $((mark + 1)) "$(wc -l <"$w/service.log")"
done <<EOF
with spaces in its target|/plugins/index.php?act=XXX & XXX=0 1|GET|400|- - GET /plugins/index.php?act=XXX 400 53 refused: malformed request
made of the cookie header|PHPSESSID=$cookie|Cookie:|400|- - unreadable request 400 53 refused: malformed request
EOF
call GET "/plugins/index.php?act=pending"
check "the service still answers after them" 200 "$status"

# --- One connection carries a whole session ------------------------------------
connects=$(curl -sS --cacert "$w/ca.pem" --resolve localhost:443:127.0.0.1 \
  -H "Cookie: PHPSESSID=$cookie" -o /dev/null -w '%{num_connects}\n' \
  $(for _ in $(seq 12); do echo "https://localhost/plugins/index.php?act=pending"; done) |
  awk '{ sum += $1 } END { print sum }')
check "12 requests over one kept-alive connection" 1 "$connects"

# --- Delete ----------------------------------------------------------------------
plugin request-delete "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><order orderno=\"$orderno\" action=\"delete\"/></request>"
check "delete: 200" 200 "$status"
check "delete: deleted" "<response><order orderno=\"$orderno\" status=\"deleted\"/></response>" "$body"
# act or target | body | status
while IFS='|' read -r what text want; do
  if [[ $what == /* ]]; then call GET "$what"; else plugin "$what" "$text"; fi
  check "after delete, $what: $want" "$want" "$status"
done <<EOF
request-delete|<request><order orderno="$orderno" action="delete"/></request>|404
request-result|<request><orderno>$orderno</orderno></request>|404
request-edit|$(order_text "$orderno" edit GLU | tr -d '\n')|400
request-add|$(order_text "$orderno" add GLU | tr -d '\n')|400
/print.php?action=savereport&id=$orderno&logo&seal||404
/print.php?action=saveallreports&id=$orderno&logo&seal||404
EOF
call GET "/plugins/index.php?act=pending"
check "after delete, pending is empty" "<pending></pending>" "$body"
plugin request-orders "<request><date_start>$today</date_start><date_end>$today</date_end></request>"
check "after delete, today's orders are empty" "<orders></orders>" "$body"

# --- A password in a query must not reach the log either -----------------------
call GET "/plugins/index.php?act=pending&password=$encoded_password"
check "a stray password field is ignored" 200 "$status"

# --- Logout ------------------------------------------------------------------------
call GET /logout.php
check "logout: 302" 302 "$status"
check "logout: logged as signed out" "127.0.0.1 lab.user GET /logout.php 302 78 signed out" \
  "$(logged)"
check "logout: to the login" /login.php "$(header Location)"
call GET "/plugins/index.php?act=pending"
check "after logout the session is gone" 302 "$status"

# --- A restart keeps accounts, sessions and issued numbers -----------------------
cookie=""
call POST /login.php "login=lab%2Euser&password=$encoded_password"
second=$(header Set-Cookie | cut -c11-42)
stop_service
check "the log ends with the stop" "stopped" "$(tail -1 "$w/service.log" | cut -d' ' -f3-)"
start_service
cookie=$second
call GET "/plugins/index.php?act=free-orders&n=1000"
check "after restart, a session from before still works" 200 "$status"
grep -o '<orderno>[0-9]*' <<<"$body" | cut -c10- >>"$issued"
check "after restart: 2011 numbers, none repeated" "2011 2011" \
  "$(wc -l <"$issued") $(sort -u "$issued" | wc -l)"
stop_service

# --- The log: one line per request, no secrets ---------------------------------
check_match "log line of a request" \
  $'\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} 127\\.0\\.0\\.1 lab\\.user GET /plugins/index\\.php\\?act=pending&password=\\*\\*\\* 200 [0-9]+\n' \
  "$(cat "$w/service.log")"
declare -A secrets=([password]="$password" [encoded password]="$encoded_password"
  [first session id]="$session" [second session id]="$second")
for what in "${!secrets[@]}"; do
  if [[ -z ${secrets[$what]} ]]; then
    fail "the $what is known to the test"
  elif grep -qF -- "${secrets[$what]}" "$w/service.log" "$w/service.err"; then
    fail "log holds the $what"; grep -nF -- "${secrets[$what]}" "$w/service.log" | cut -c1-60 >/tmp/leak
  else
    pass "log free of the $what"
  fi
done
grep -qaF -- "$password" "$w/state.db" && fail "state file holds the password" ||
  pass "state file holds no clear password"
check "stderr is empty" "" "$(cat "$w/service.err")"

finish
