#!/bin/sh
# Checks docs/webpict.html in headless Chromium against the picture that the
# running program writes: Quorvin runs on the simulated module (Qt's offscreen
# platform) with a data folder of its own; a web folder holds the page and a
# link to that folder's Webpict.jpg, as docs/web-page.md sets it up; Python's
# http.server serves it on 127.0.0.1. Checked: the page shows the picture at
# its size, and fetches it anew every 2 s (the server's log); from a server
# that answers the picture once and then fails, that the page keeps the
# picture it has; that it shows the picture's age by the server's clock, and
# marks a picture more than 10 s old as stale, also from a server whose
# clock is an hour away from the viewer's, and calls the age of one dated
# ahead of the server's clock unknown; that it reads the program's
# status.json through a link beside the picture's (its alarms, with their
# own cases, are tests/page's). Ends with "N passed, M failed".
#   scripts/check-page.sh
# Run by hand: it installs Chromium when run as root (otherwise it names the
# apt-get line and stops). Brings the program and the simulated module's
# library up to date first (scripts/build.sh: in build/, or the folder
# QUORVIN_BUILD names).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/program.sh"
program_build

"$top/scripts/setup.sh" chromium python3

work=$(mktemp -d)
pids=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  program_stop 5 || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

. "$top/scripts/checks.sh"
finish() {
  checks_summary
  exit
}

# The program, writing Webpict.jpg every 2 s into its data folder.
QT_QPA_PLATFORM=offscreen  # whatever the caller has: no window on a desktop
program_start "$work" "$program_sim"
check "the program wrote Webpict.jpg" program_picture
[ -s "$work/data/$program_picture_file" ] || { sed 's/^/     | /' "$work/program.log"; finish; }
mkdir "$work/web"

# The picture's width and height, from its JPEG frame header.
size=$(python3 - "$work/data/$program_picture_file" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
i = 2
while i + 9 <= len(data) and data[i] == 0xFF:
    marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
    if marker in (0xC0, 0xC1, 0xC2):
        height, width = struct.unpack(">HH", data[i + 5:i + 9])
        print(f"{width} {height}")
        break
    i += 2 + length
EOF
)
check "Webpict.jpg is a JPEG picture ($size)" test -n "$size"
width=${size% *}
height=${size#* }

cp "$top/docs/webpict.html" "$work/web/"
ln -s "$work/data/$program_picture_file" "$work/web/Webpict.jpg"
ln -s "$work/data/$program_status_file" "$work/web/status.json"

# Starts a server ("$@" after python3's -u) on a free port of 127.0.0.1 and
# sets $port; its request log goes to $work/$log.
serve() {
  log=$1
  shift
  python3 -u "$@" >"$work/$log.out" 2>"$work/$log" &
  pids="$pids $!"
  port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$work/$log.out")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  return 1
}

# Loads the page and prints its DOM after 7 s of the page's own time
# (virtual time, which runs as fast as the page lets it).
page_dom() {
  rm -rf "$work/profile"
  timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --virtual-time-budget=7000 --dump-dom \
    "http://127.0.0.1:$port/webpict.html" 2>>"$work/chromium.log"
}

# What the page wrote into the picture's frame: data-NAME="VALUE".
frame_data() { sed -n "s/.*<div id=\"frame\"[^>]* data-$1=\"\([^\"]*\)\".*/\1/p" "$2"; }

serve server.log -m http.server --bind 127.0.0.1 --directory "$work/web" 0
check "the web folder is served on 127.0.0.1" test -n "$port"
page_dom >"$work/dom.html" || true
check "the page shows the picture ${width}x${height}" \
  test "$(frame_data width "$work/dom.html")x$(frame_data height "$work/dom.html")" = "${width}x$height"
loads=$(frame_data loads "$work/dom.html")
check "the page loaded the picture again and again in 7 s (${loads:-0} times)" test "${loads:-0}" -ge 3
check "the page says how old the live picture is ($(frame_data age "$work/dom.html") s), not stale" \
  test "$(frame_data stale "$work/dom.html")" = no -a "$(frame_data age "$work/dom.html")" -le 3
requests=$(grep -c '"GET /Webpict.jpg?t=[0-9]* HTTP/1.1" 200' "$work/server.log" || true)
distinct=$(sed -n 's/.*"GET \/Webpict.jpg?t=\([0-9]*\) .*/\1/p' "$work/server.log" | sort -u | wc -l)
check "the server saw $requests requests of Webpict.jpg, each at a new address" \
  test "$requests" -ge 3 -a "$distinct" -eq "$requests"
check "no request of the page failed" sh -c "! grep -q '\" [45][0-9][0-9] ' '$work/server.log'"
# A program of this version reports no alarms or none active; either way the
# page read its status.json.
alarms=$(sed -n 's/.*<aside id="alarms"[^>]* data-state="\([^"]*\)".*/\1/p' "$work/dom.html")
check "the page read the program's status.json (alarms: ${alarms:-none shown})" \
  test "$alarms" = none -o "$alarms" = unknown

# A server whose picture goes away after the first answer: the page keeps it.
cat >"$work/once.py" <<'EOF'
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    pictures = 0
    def do_GET(self):
        if self.path.startswith("/Webpict.jpg"):
            Handler.pictures += 1
            if Handler.pictures > 1:
                self.send_error(404)
                return
        super().do_GET()
server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(f"Serving on port {server.server_address[1]}", flush=True)
server.serve_forever()
EOF
serve once.log "$work/once.py" "$work/web"
page_dom >"$work/dom-once.html" || true
check "after failed reloads the page still shows the first picture" \
  test "$(frame_data loads "$work/dom-once.html")/$(frame_data width "$work/dom-once.html")" = "1/$width"
failures=$(frame_data failures "$work/dom-once.html")
check "the page went on trying (${failures:-0} failed reloads)" test "${failures:-0}" -ge 2
check "the picture element is still in place, with the first picture" \
  sh -c "grep -o '<img [^>]*>' '$work/dom-once.html' | grep 'id=\"picture\"' | grep -q 'src=\"Webpict.jpg?t=[0-9]*\"'"

# The age comes from the server's clock: a server an hour ahead of the
# viewer, serving a picture 5 s old by its own clock (fresh), then the same
# picture written 30 s before (stale).
cat >"$work/skewed.py" <<'EOF'
import functools, http.server, sys, time
SKEW = 3600
class Handler(http.server.SimpleHTTPRequestHandler):
    def date_time_string(self, timestamp=None):
        return super().date_time_string((time.time() if timestamp is None else timestamp) + SKEW)
server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(f"Serving on port {server.server_address[1]}", flush=True)
server.serve_forever()
EOF
mkdir -p "$work/still"
cp "$top/docs/webpict.html" "$work/still/"
cp "$work/data/$program_picture_file" "$work/still/Webpict.jpg"
touch -d "@$(($(date +%s) - 5))" "$work/still/Webpict.jpg"
serve skewed.log "$work/skewed.py" "$work/still"
page_dom >"$work/dom-skewed.html" || true
age=$(frame_data age "$work/dom-skewed.html")
check "a server an hour ahead: the picture's age by its clock (${age:-none} s), not stale" \
  test "$(frame_data stale "$work/dom-skewed.html")" = no -a "${age:-99}" -ge 5 -a "${age:-99}" -le 10
touch -d "@$(($(date +%s) - 30))" "$work/still/Webpict.jpg"
page_dom >"$work/dom-stale.html" || true
age=$(frame_data age "$work/dom-stale.html")
check "a picture 30 s old is marked stale (${age:-none} s)" \
  test "$(frame_data stale "$work/dom-stale.html")" = yes -a "${age:-0}" -ge 30
check "the stale page says so in words" grep -q 'STALE: this picture is' "$work/dom-stale.html"
# A picture dated an hour ahead of the server's clock (a clock set wrong):
# its age cannot be told, and it is not called fresh.
touch -d "@$(($(date +%s) + 3600))" "$work/still/Webpict.jpg"
page_dom >"$work/dom-ahead.html" || true
check "a picture dated ahead of the server: its age is unknown" \
  test "$(frame_data stale "$work/dom-ahead.html")" = unknown
check "the page says so in words" grep -q "The picture's age is unknown" "$work/dom-ahead.html"

finish
