#!/bin/bash
# The demo as a newcomer starts it, inside one simulated host (tests/e2e/netns-run: the relay
# broadcasts) under an X server of its own: both programs come up and stay up with the demo's two
# streams flowing on the bus, and the demo ends everything it started when it is stopped. With
# DEMO_SCREENSHOT=FILE.png in the environment, a picture of the screen is saved there.
#   demo_test.sh APP_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$1
out=$(mktemp -d "${TMPDIR:-/var/tmp}/demo_test.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$here/netns-run" xvfb-run -a -s "-screen 0 1700x1000x24" bash -euo pipefail -c '
  demo=$1 app=$2 out=$3 shot=$4
  fail() { echo "demo_test: $*" >&2; cat "$out/demo.log" >&2; exit 1; }
  "$demo" --app "$app" > "$out/demo.log" 2>&1 &
  pid=$!
  children() { ps -o comm= --ppid "$pid" | sort | tr "\n" " "; }
  for i in $(seq 600); do # a minute at the most: a loaded machine starts programs slowly
    [ "$(children)" = "Reelkeeper lfsource lfsource tidelink " ] && break
    sleep 0.1
  done
  sleep 3 # the windows list the streams, the timers run
  [ "$(children)" = "Reelkeeper lfsource lfsource tidelink " ] || fail "running: $(children)"
  for s in eeg emg; do
    "$app/lfcat" "$s" --count 1 | grep -q "^dest=" || fail "no record on the stream $s"
  done
  [ -e /tmp/Lumenflow.# ] || fail "no hub stream"
  grep -q "The demo runs" "$out/demo.log" || fail "the demo said nothing"
  [ -z "$shot" ] || import -window root "$shot"
  kids=$(ps -o pid= --ppid "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  for k in $kids; do [ ! -e "/proc/$k" ] || fail "left running: $(cat "/proc/$k/comm")"; done
  # Built with the sanitizers, the programs report a fault they find on the demo output.
  ! grep -q "SUMMARY: .*Sanitizer" "$out/demo.log" || fail "a sanitizer report"
' demo_test "$here/../../scripts/demo" "$app" "$out" "${DEMO_SCREENSHOT:-}"
echo "demo_test: the relay, the recorder and the streams eeg and emg ran together and ended with the demo"
