#!/bin/bash
# The demo as a newcomer starts it, inside one simulated host (tests/e2e/netns-run: the relay
# broadcasts) under an X server of its own: both programs come up and stay up with the demo's two
# streams flowing on the bus, and the demo ends everything it started when it is stopped. With
# --offline the relay runs in a network namespace that holds nothing but its loopback, its window
# still on the display. Without a display the demo fails, naming the program and why. With
# DEMO_SCREENSHOT=FILE.png in the environment, a picture of the screen of the --offline run is
# saved there.
#   demo_test.sh APP_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
demo=$here/../../scripts/demo
app=$1
out=$(mktemp -d "${TMPDIR:-/var/tmp}/demo_test.XXXXXX")
trap 'rm -rf "$out"' EXIT

common='
  fail() { echo "demo_test: $*" >&2; cat "$out/demo.log" >&2; exit 1; }
  # The programs that the demo runs (not its helpers, such as the tails that echo their output).
  children() { ps -o comm= --ppid "$1" | grep -xE "Reelkeeper|lfsource|tidelink" | sort | tr "\n" " " || true; }
  # No lfsource is left in this simulated host.
  stopped() {
    for p in $(pgrep -x lfsource); do
      [ "$(readlink "/proc/$p/ns/net")" != "$(readlink /proc/self/ns/net)" ] || return 1
    done
  }
'

with_display='
  demo=$1 app=$2 out=$3 shot=$4 mode=$5
  '"$common"'
  QT_QPA_PLATFORM=xcb "$demo" $mode --app "$app" > "$out/demo.log" 2>&1 &
  pid=$!
  for i in $(seq 600); do # a minute at the most: a loaded machine starts programs slowly
    [ "$(children "$pid")" = "Reelkeeper lfsource lfsource tidelink " ] && break
    sleep 0.1
  done
  sleep 3 # the windows list the streams, the timers run
  [ "$(children "$pid")" = "Reelkeeper lfsource lfsource tidelink " ] || fail "running: $(children "$pid")"
  for s in eeg emg; do
    "$app/lfcat" "$s" --count 1 | grep -q "^dest=" || fail "no record on the stream $s"
  done
  [ -e /tmp/Lumenflow.# ] || fail "no hub stream"
  grep -q "The demo runs" "$out/demo.log" || fail "the demo said nothing"
  relay=$(ps -o pid=,comm= --ppid "$pid" | awk "\$2 == \"tidelink\" { print \$1 }")
  if [ -z "$mode" ]; then
    head -n 1 "$out/demo.log" | grep -q "will broadcast on the local network" || fail "no word of the broadcasts"
    [ "$(readlink "/proc/$relay/ns/net")" = "$(readlink /proc/self/ns/net)" ] || fail "the relay has a network of its own"
  else
    links=$(nsenter -t "$relay" -n ip -o link show | awk "{ print \$2 }" | tr "\n" " ")
    head -n 1 "$out/demo.log" | grep -q "reach no network" || fail "no word of the network of its own"
    [ "$links" = "lo: " ] || fail "the relay can reach: $links"
    [ -z "$shot" ] || import -window root "$shot"
  fi
  kids=$(ps -o pid= --ppid "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  for k in $kids; do [ ! -e "/proc/$k" ] || fail "left running: $(cat "/proc/$k/comm")"; done
  # Built with the sanitizers, the programs report a fault they find on the demo output.
  ! grep -q "SUMMARY: .*Sanitizer" "$out/demo.log" || fail "a sanitizer report"
'

without_display='
  demo=$1 app=$2 out=$3
  '"$common"'
  status=0
  DISPLAY=:99 QT_QPA_PLATFORM=xcb "$demo" --app "$app" > "$out/demo.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "the demo ended with $status"
  grep -q "^scripts/demo: tidelink failed: it ended by signal SIGABRT" "$out/demo.log" || fail "no word of the relay"
  grep -q "^  qt.qpa.xcb: could not connect to display :99" "$out/demo.log" || fail "no word of why"
  ! grep -q "The demo runs" "$out/demo.log" || fail "the demo said it runs"
  stopped || fail "an lfsource is left running"
'

for mode in "" --offline; do
  "$here/netns-run" xvfb-run -a -s "-screen 0 1700x1000x24" bash -euo pipefail -c "$with_display" \
    demo_test "$demo" "$app" "$out" "${DEMO_SCREENSHOT:-}" "$mode"
done
"$here/netns-run" bash -euo pipefail -c "$without_display" demo_test "$demo" "$app" "$out"
echo "demo_test: the relay, the recorder and the streams eeg and emg ran together and ended with the" \
  "demo, also with the relay off the network; without a display the demo said what failed"
