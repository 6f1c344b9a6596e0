#!/bin/bash
# Garbage at the data ports and the control ports while a real stream flows: host 1 forwards
# lfsource's stream to host 2, both to the input of a header offer (port 4801, which takes host 1
# only) and to a manual listener (port 4444, which takes anyone), while host 3 floods both data
# ports and both control ports (4799, 4800) of host 2 and the control port of host 1, and host 1
# floods 4801 from the peer's own address. Nothing garbage may be written and no input made from
# it, the stream must arrive whole at both inputs (but for what the kernel drops for full receive
# buffers, which a loaded machine can make happen), and both windows' 100 ms timers must keep
# ticking.
#   flood_test.sh FAULT_ROLES APP_DIR
set -euo pipefail
roles=$1
app=$2
. "$(dirname "$0")/hosts.sh"

# lfsource: 8 s at 1000 Hz, 16 channels; three floods of 34000 datagrams at 5000 a second each,
# for almost 7 s. The inputs hand what they receive to the window's thread, so while that thread is
# busy elsewhere (a status tick, a peer message being handled) the datagrams wait in the receive
# buffers, garbage and records alike; on a loaded machine those can run over and take records of
# the stream with them, which the kernel counts.
records=8000
seconds=8
floods=34000
rate=5000

fail() { echo "flood_test: $*" >&2; exit 1; }
wait_ready() { hosts_wait_ready "$1" || fail "$1 did not become ready: $(cat "$1")"; }
udp_counter() { # FIELD of host 2's Udp counters
  ip netns exec "$(hosts_ns 2)" awk -v f="$1" '$1 == "Udp:" {
    if (!c) { for (i = 1; i <= NF; i++) if ($i == f) c = i } else print $c }' /proc/net/snmp
}

hosts_setup 3
out="$HOSTS_DIR/out"
mkdir "$out"
sender=$(hosts_addr 1)
receiver=$(hosts_addr 2)

hosts_run 2 "$roles" receive "$sender" "$records" "$out/stop" > "$out/receive" 2>&1 &
receiving=$!
wait_ready "$out/receive"
hosts_run 1 "$roles" forward "$receiver" "$records" 4801 4444 > "$out/forward" 2>&1 &
forwarding=$!
wait_ready "$out/forward"
full0=$(udp_counter RcvbufErrors)

pids=()
hosts_run 3 "$roles" flood "$receiver" 4801 "$floods" 1 "$rate" > "$out/flood1" 2>&1 & pids+=($!)
hosts_run 3 "$roles" flood "$receiver" 4444 "$floods" 2 "$rate" > "$out/flood2" 2>&1 & pids+=($!)
hosts_run 1 "$roles" flood "$receiver" 4801 "$floods" 3 "$rate" > "$out/flood3" 2>&1 & pids+=($!)
hosts_run 3 "$roles" flood "$receiver" 4799 "$floods" 4 "$rate" control > "$out/flood4" 2>&1 & pids+=($!)
hosts_run 3 "$roles" flood "$receiver" 4800 "$floods" 5 "$rate" control > "$out/flood5" 2>&1 & pids+=($!)
hosts_run 3 "$roles" flood "$sender" 4800 "$floods" 6 "$rate" control > "$out/flood6" 2>&1 & pids+=($!)
hosts_run 1 "$app/lfsource" eeg --rate 1000 --channels 16 --seconds "$seconds" > "$out/source" 2>&1 \
  || fail "lfsource: $(cat "$out/source")"
for p in "${pids[@]}"; do wait "$p" || fail "a flood failed: $(cat "$out"/flood*)"; done
forwarded=0
wait "$forwarding" || forwarded=$?
touch "$out/stop" # the receiver still takes what is on its way
verdict=0
wait "$receiving" || verdict=$?
full=$(($(udp_counter RcvbufErrors) - full0))

cat "$out/source" "$out/forward" "$out"/flood* "$out/receive"
echo "host 2 dropped $full datagrams for full receive buffers"
[ "$verdict" -eq 0 ] && [ "$forwarded" -eq 0 ] ||
  fail "lost: see above (the stream must arrive whole, nothing made up, both windows answering)"
echo "flood_test: kept: all $records records of the stream that reached host 2, in order and" \
  "unchanged, at the offer's input and at the manual listener; both windows ticked throughout." \
  "lost: none of the stream but what host 2's kernel dropped (see above);" \
  "written: none of the $((6 * floods)) garbage datagrams, no input made from them ($full of them" \
  "dropped by host 2's kernel for full receive buffers)."
