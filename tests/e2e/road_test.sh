#!/bin/bash
# The road of one record: lfsource writes eeg on host 1, the relay of host 1 sends it to the relay
# of host 2 (both the real program, driven from inside as a user would), and the recorder on host
# 2 records /tmp/eeg1 to a BDF file until it holds 15 data records. Read back with EDFlib, the file holds host 1's
# samples in order, none missing between its first and its last.
#   road_test.sh APP_DIR DRIVER RECORD_CHILD ROAD_CHECK
set -euo pipefail
app=$1
driver=$2
recorder=$3
check=$4
here=$(dirname "$0")
. "$here/hosts.sh"
. "$here/relays.sh"

hosts_setup 2
relays_init "$app" "$driver"
B=$(hosts_addr 2)

relays_pair

# 8 channels at 500 Hz with an event every second, longer than the test needs.
# TIMESTAMPORIG 50 minutes after TIMESTAMPDEST: the file must carry the relay's corrected time.
hosts_run 1 "$app/lfsource" eeg --rate 500 --channels 8 --event-every 1 --seconds 60 --orig-offset 3000000 > /dev/null &
relays_send eeg "$B"
relays_ask 2 wait-log "listening to port 4801" > /dev/null

# The recorder on host 2 takes eeg1.# and records; SIGTERM closes its window, and the file with it.
hosts_run 2 "$recorder" eeg1.# /tmp/road.bdf > "$RELAYS_OUT/recorder" 2>&1 &
recording=$!
hosts_wait grep -q '^recording' "$RELAYS_OUT/recorder" || relays_fail "the recorder: $(cat "$RELAYS_OUT/recorder")"
# 10 signals (8 channels, the timestamp, the event code): a header of 11 x 256 bytes, data records
# of 3 x 256 x 10 bytes.
file="$(hosts_tmp 2)/road.bdf"
filled() { [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge $((11 * 256 + 15 * 7680)) ]; }
hosts_wait filled || relays_fail "the BDF file on host 2 holds $(stat -c %s "$file" 2>/dev/null) bytes"
pkill -TERM -f "$recorder eeg1.#" || true
wait "$recording" || relays_fail "the recorder ended with $?: $(cat "$RELAYS_OUT/recorder")"

result=$("$check" "$file" 8 500) || relays_fail "the BDF file on host 2: $result"
echo "road_test: $result"
records=$(echo "$result" | awk '{ print $2 }')
[ "$records" -ge 15 ] || relays_fail "the file held 15 data records before, not $records now"

relays_ask 1 close > /dev/null
relays_wait 1
relays_ask 2 close > /dev/null
relays_wait 2
echo "road_test: passed"
