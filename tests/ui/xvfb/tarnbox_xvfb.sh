#!/usr/bin/env bash
# Runs the real tarnbox executable on Xvfb against a local tarnbox-service with demo mail,
# presses Ctrl+C (Connect) and reads the window through AT-SPI (check_window.py), then opens the
# windows it opens and reads those (check_windows.py).
#
#   tarnbox_xvfb.sh TARNBOX TARNBOX_SERVICE CERT_DIR
#
# TARNBOX_SCREENSHOT=FILE also saves a picture of the window with a conversation open.
# Everything it starts ends by its PID on the way out, failure or not.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 TARNBOX TARNBOX_SERVICE CERT_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

tarnbox=$(realpath "$1")
service=$(realpath "$2")
certs=$(realpath "$3")
for tool in Xvfb xdotool import dbus-daemon /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "missing python3-pyatspi: run scripts/setup" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnbox-xvfb-XXXXXX")
pids=()
finish() {
  local rc=$?
  # Newest first: the checker, the window, the accessibility bus, the X server, the session
  # bus, the service.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    for _ in $(seq 1 50); do
      kill -0 "${pids[i]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ "$rc" -ne 0 ]; then
    for log in service.log dbus.log tarnbox.log xvfb.log atspi.log; do
      [ -s "$tmp/$log" ] && { echo "--- $log" >&2; tail -n 20 "$tmp/$log" >&2; }
    done
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The user's own settings and keys stay out of it.
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" XDG_CACHE_HOME="$tmp/cache" HOME="$tmp/home"
export GSETTINGS_BACKEND=memory
mkdir -m 700 -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$HOME"

"$service" init-demo --db "$tmp/mail.db" --weak-hash >/dev/null
"$service" serve --db "$tmp/mail.db" --cert "$certs/server.pem" --key "$certs/server.key" \
  --https-port 0 --http-port 0 </dev/null >"$tmp/service.log" 2>&1 &
pids+=($!)
ports=""
for _ in $(seq 1 100); do
  ports=$(sed -n 's/^https-port=\([0-9]*\) http-port=\([0-9]*\)$/\1 \2/p' "$tmp/service.log")
  [ -n "$ports" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "tarnbox-service ended early" >&2; exit 1; }
  sleep 0.1
done
[ -n "$ports" ] || { echo "tarnbox-service printed no ports" >&2; exit 1; }
read -r https_port http_port <<<"$ports"

# A copy of the program, so that its folder (where setting.ini lives) is this one.
cp "$tarnbox" "$tmp/tarnbox"
cat >"$tmp/setting.ini" <<EOF
[Service]
AccountHost=accounts.localhost:$https_port
MailHost=mail.localhost:$https_port
SiteHost=localhost:$http_port
CABundle=$certs/ca.pem
EOF
# No bus here: the key goes to a key file under XDG_CONFIG_HOME, where the window finds it too.
echo tarnbox | DBUS_SESSION_BUS_ADDRESS=disabled: "$tmp/tarnbox" --save-login demo >/dev/null

# Waits up to ten seconds for the last started child (NAME) to write FILE; fails with NAME's
# WORDS when it does not, or at once when the child ends.
wait_for_file() {
  local file=$1 name=$2 words=$3
  for _ in $(seq 1 100); do
    [ -s "$file" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || { echo "$name ended early" >&2; exit 1; }
    sleep 0.1
  done
  echo "$name $words" >&2
  exit 1
}

# A private session bus for the accessibility bus to announce itself on. Started here rather
# than by dbus-run-session, so that it is this script's child and ends by its PID even when
# the script is stopped from outside.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$tmp/bus" >"$tmp/dbus.log" 2>&1 &
pids+=($!)
wait_for_file "$tmp/bus" dbus-daemon "gave no address"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus")
export DBUS_SESSION_BUS_ADDRESS

# Xvfb picks a free display itself and writes its number to the descriptor. -noreset: without
# it, the last client leaving (the bus launcher sets a property and goes) resets the server, and a client
# connecting at that moment is refused.
Xvfb -displayfd 3 -screen 0 1100x700x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
wait_for_file "$tmp/display" Xvfb "named no display"
export DISPLAY=":$(tr -d '\n' <"$tmp/display")"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$tmp/atspi.log" 2>&1 &
pids+=($!)

(cd "$tmp" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb exec ./tarnbox) >"$tmp/tarnbox.log" 2>&1 &
tarnbox_pid=$!
pids+=("$tarnbox_pid")

window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^Tarnbox Beta 0\.5$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kill -0 "$tarnbox_pid" 2>/dev/null || { echo "tarnbox ended early" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no window named \"Tarnbox Beta 0.5\" within 10 s" >&2; exit 1; }
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+c

# In the background, so that a signal to this script is handled at once.
/usr/bin/python3 "$here/check_window.py" "$tarnbox_pid" "$window" "${TARNBOX_SCREENSHOT:-}" &
checker_pid=$!
pids+=("$checker_pid")
checked=0
wait "$checker_pid" || checked=$?
unset 'pids[-1]' # ended and reaped: its PID is no longer ours to signal
[ "$checked" -eq 0 ] || exit "$checked"

# The windows it opens: announced as windows with their captions, centred over it.
/usr/bin/python3 "$here/check_windows.py" "$tarnbox_pid" &
checker_pid=$!
pids+=("$checker_pid")
checked=0
wait "$checker_pid" || checked=$?
unset 'pids[-1]'
[ "$checked" -eq 0 ] || exit "$checked"
kill -0 "$tarnbox_pid" 2>/dev/null || { echo "tarnbox ended during the checks" >&2; exit 1; }
echo "ok"
