#!/bin/bash
# A relay killed with SIGKILL while it forwards, as a peer that vanishes without a farewell: the
# relay of host 1 forwards eeg to host 2 and is killed. Host 2 goes on answering, and its input for
# host 1 stays (its stream held) until a farewell from that address. The next relay started on
# host 1 sweeps the buffer files left over there, keeps the one still written, hosts the hub anew
# and forwards again, on the next data port; its farewell then ends both inputs on host 2.
#   relay_kill_test.sh APP_DIR DRIVER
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
tmp1=$(hosts_tmp 1)
tmp2=$(hosts_tmp 2)

held() { ! flock -n -x "$1" true; } # some process has the buffer file open
log_of() { # the log lines of the relay of host N
  local n=$1 before answers="$RELAYS_OUT/answers$1"
  before=$(wc -l < "$answers")
  echo log >&$((10 + n))
  answered() { tail -n +$((before + 1)) "$answers" | grep -qx ok; }
  hosts_wait answered || fail "host $n did not give its log"
  tail -n +$((before + 1)) "$answers" | sed -n 's/^log //p'
}
connect() { # host 1 offers eeg to host 2, which takes it on data PORT
  relays_send eeg "$B"
  ask 2 wait-log "listening to port $1" > /dev/null
}

relays_pair

# On host 1 a stream whose writer has ended (a left-over buffer file), and eeg, written on.
hosts_run 1 "$app/lfsource" old --rate 100 --seconds 0.1 > /dev/null
hosts_run 1 "$app/lfsource" eeg --rate 500 --channels 8 > /dev/null &
connect 4801
arrived() { [ "$(relays_records "$@")" -gt 0 ]; } # host N holds records of STREAM
hosts_wait arrived 2 eeg1 || fail "nothing reached host 2 before the kill"

killed=$(hosts_pid 1 tidelink) || fail "no relay runs on host 1"
kill -KILL "$killed"
wait "$(cat "$RELAYS_OUT/pid1")" 2> /dev/null || true
sleep 1
[ -e "$tmp1/Lumenflow.#" ] && ! held "$tmp1/Lumenflow.#" || fail "the killed relay's hub is not left over"

# Host 2 goes on: it answers, has logged no farewell, and its input for host 1 still holds eeg1.
ask 2 caption > /dev/null
if log_of 2 | grep -qx "Bye,$A"; then fail "host 2 said goodbye to a peer that never did"; fi
held "$tmp2/eeg1.#" || fail "host 2's input for the vanished peer is gone"
stalled=$(relays_records 2 eeg1)

# The next relay on host 1 sweeps what was left over and works.
rm -f "$RELAYS_OUT/in1"
relays_start 1
ask 1 wait-log "Welcome,$B" > /dev/null
[ ! -e "$tmp1/old.#" ] || fail "the left-over old.# was not swept"
[ -e "$tmp1/eeg.#" ] || fail "eeg.#, still written, was swept"
held "$tmp1/Lumenflow.#" || fail "the new relay does not host the hub"
if log_of 1 | grep -q '^No hub'; then fail "the new relay found no hub"; fi
connect 4802 # the vanished peer's input still has slot 1 and its port
hosts_wait arrived 2 eeg2 || fail "nothing reached host 2 from the new relay"
again=$(relays_records 2 eeg2)

# A farewell from host 1's address ends both of host 2's inputs for it.
ask 1 close > /dev/null
relays_wait 1
ask 2 wait-log "Bye,$A" > /dev/null
ask 2 wait-log "/tmp/eeg1closed." > /dev/null
ask 2 wait-log "/tmp/eeg2closed." > /dev/null
ask 2 close > /dev/null
relays_wait 2
echo "relay_kill_test: kept: host 2's relay, answering throughout, and its input for the killed" \
  "peer (port 4801, eeg1 held, $stalled records) until a farewell from that address; the next relay" \
  "on host 1 swept the left-over old.# and the dead relay's hub, kept eeg.# (written on), hosted" \
  "the hub anew and forwarded again on port 4802 ($again records by then). lost: the killed" \
  "relay's farewell, and eeg's records while no relay ran on host 1."
