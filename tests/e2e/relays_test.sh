#!/bin/bash
# Two relays on two simulated hosts, each the real program APP_DIR/tidelink with its window (the X
# platform under Xvfb) and its own /tmp, driven from inside by the driver DRIVER, which clicks,
# types and drags as a user would. They find each other; on host 1 the user sends the stream eeg
# to host 2, which publishes it as eeg1, every record of eeg from the connection on and in order,
# its timestamp moved by the measured delay; on host 1 two local streams dragged into the hub list
# make the merged hub stream; closing host 1's window says farewell, and host 2 ends its input.
#   relays_test.sh APP_DIR DRIVER
set -euo pipefail
app=$1
driver=$2
. "$(dirname "$0")/hosts.sh"
. "$(dirname "$0")/relays.sh"

hosts_setup 2
relays_init "$app" "$driver"
A=$(hosts_addr 1)
B=$(hosts_addr 2)
ask() { relays_ask "$@"; }
fail() { relays_fail "$@"; }

lfsource() { # HOST NAME ARGS...: a writer outside the system on that host
  local n=$1
  shift
  hosts_run "$n" "$app/lfsource" "$@" > /dev/null &
}

wait_file() { hosts_wait test -e "$1" || fail "$1 never came"; } # PATH: until it exists

relays_start 1 xcb # the X platform runs the drags of the hub list
relays_start 2

# Both relays know their own address and list each other.
ask 1 wait-log "Welcome,$B" > /dev/null
ask 2 wait-log "Welcome,$A" > /dev/null
ask 1 wait-item cbIps "$B" > /dev/null
ask 2 wait-item cbIps "$A" > /dev/null
[ "$(ask 1 caption)" = "Tidelink:   $A" ] || fail "host 1's caption: $(ask 1 caption)"
[ "$(ask 2 caption)" = "Tidelink:   $B" ] || fail "host 2's caption: $(ask 2 caption)"

# eeg on host 1, 9 values per record at 500 Hz until it is stopped, and two streams for the hub.
lfsource 1 eeg --rate 500 --channels 8
eeg=$!
lfsource 1 emg --rate 250 --channels 4
lfsource 1 ecg --rate 250 --channels 3
for s in eeg emg ecg; do ask 1 wait-item cbMMFs "$s.#" > /dev/null; done

# On host 1 the user chooses eeg and host 2 and applies.
ask 1 type cbMMFs eeg.# > /dev/null
ask 1 type cbIps "$B" > /dev/null
ask 1 click Button5 > /dev/null
ask 1 wait-log "*$A>$B:eeg" > /dev/null
ask 2 wait-log "*$A>$B:eeg" > /dev/null
ask 2 wait-log "Request to accept connection." > /dev/null
ask 2 wait-log "listening to port 4801" > /dev/null
ask 1 wait-log ".4801" > /dev/null
ask 1 wait-log "Connected." > /dev/null

# Every record of eeg since the connection arrives at host 2, in order, the same record but for
# its timestamp, which carries the measured delay on top (the hosts share one clock: at least 0,
# and less than a second even on a loaded machine). eeg ends once 1500 records reached host 2.
enough() { [ "$(relays_records 2 eeg1)" -ge 1500 ]; }
hosts_wait enough || fail "too few records reached host 2: $(relays_records 2 eeg1)"
kill -TERM "$(hosts_pid 1 lfsource eeg)"
wait "$eeg"
landed() { [ "$(relays_last 2 eeg1)" = "$(relays_last 1 eeg)" ]; }
hosts_wait landed || fail "eeg1 on host 2 ends at $(relays_last 2 eeg1), eeg at $(relays_last 1 eeg)"
out="$HOSTS_DIR/out"
mkdir "$out"
hosts_run 1 "$app/lfcat" eeg > "$out/eeg.a"
hosts_run 2 "$app/lfcat" eeg1 > "$out/eeg1.b"
head -1 "$out/eeg1.b" | grep -q '<stream name="eeg"/>' || fail "eeg1's header: $(head -1 "$out/eeg1.b")"
result=$(awk '
  function index_of(   u) { split(substr($4, 6), u, ","); return u[1] + 4294967296 * u[2] }
  FNR == 1 { next }
  NR == FNR { k = index_of(); dest[k] = substr($1, 6); line = $0; sub(/^[^ ]* /, "", line); rest[k] = line; last = k; next }
  {
    k = index_of()
    if (got == 0) first = k
    else if (k != prev + 1) { print "record " k " follows " prev; exit 1 }
    line = $0; sub(/^[^ ]* /, "", line)
    if (!(k in rest) || rest[k] != line) { print "record " k " differs from host 1: " line; exit 1 }
    d = substr($1, 6) - dest[k]
    if (d < 0 || d >= 1000) { print "record " k ": timestamp moved by " d " ms"; exit 1 }
    prev = k; got++
  }
  END { if (got == 0) { print "no record"; exit 1 } if (prev != last) { print "the last is " prev ", host 1 wrote " last; exit 1 }
        print got " records, " first " to " prev }' "$out/eeg.a" "$out/eeg1.b") || fail "eeg1 on host 2: $result"
echo "relays_test: eeg1 on host 2 holds $result, as host 1 wrote them"

# The hub on host 1: emg and ecg dragged into the hub list.
ask 1 drag lbLocStrm emg.# lbLumenflow > /dev/null
ask 1 wait-item lbLumenflow emg.# > /dev/null
ask 1 drag lbLocStrm ecg.# lbLumenflow > /dev/null
ask 1 wait-item lbLumenflow ecg.# > /dev/null
dump="$(hosts_tmp 1)/lumenflow.xml"
wait_file "$dump"
grep -q 'sample_data bytes="52" items="13"' "$dump" || fail "the hub header: $(cat "$dump")"
[ "$(grep -c '<channels items=' "$dump")" = 2 ] || fail "the hub header lists: $(cat "$dump")"
merged() { hosts_run 1 "$app/lfcat" Lumenflow | tail -1 | grep ' items=9 '; }
hosts_wait merged > /dev/null || fail "the last hub record: $(hosts_run 1 "$app/lfcat" Lumenflow | tail -1)"
echo "relays_test: the hub stream merges emg and ecg: $(merged | cut -c1-60)..."

# Closing host 1's window: host 2 logs the farewell and stops its input.
ask 1 close > /dev/null
relays_wait 1
ask 2 wait-log "Bye,$A" > /dev/null
ask 2 wait-log "/tmp/eeg1closed." > /dev/null
ask 2 close > /dev/null
relays_wait 2
echo "relays_test: passed"
