#!/bin/bash
# Delay and jitter on the link of host 2: its veth leaves the hosts' bridge for a bridge of its
# own with a tap, which a vde switch (a hub) joins to wirefilter, whose other end is a tap on the
# hosts' bridge; wirefilter delays both directions by DELAY +- JITTER ms. lfsource's eeg goes from
# host 1 to host 2 through the two real relays. The hosts share the machine's clock, so the
# correction host 2 adds to each timestamp is the delay its filter gave, the least of the recent
# transit delays: never below the link's least delay, and mostly well below its largest (the
# filter takes out the jitter). No record may be lost. (wirefilter keeps the packets in order, so
# a packet waits for the one before it: transit delays lean towards the largest; and the machine's
# scheduling adds a few milliseconds now and then.)
#   jitter_test.sh APP_DIR DRIVER
set -euo pipefail
app=$1
driver=$2
. "$(dirname "$0")/hosts.sh"
. "$(dirname "$0")/relays.sh"

delay=20
jitter=10
rate=500
seconds=6 # 3000 records: host 2's stream holds them all (4096)

hosts_setup 2
relays_init "$app" "$driver"
B=$(hosts_addr 2)
ask() { relays_ask "$@"; }
fail() { relays_fail "$@"; }

# The filtered link of host 2.
sw="${HOSTS_PREFIX}sw"
vde="$HOSTS_DIR/vde"
mkdir "$vde"
ip -n "$sw" tuntap add dev ta mode tap
ip -n "$sw" tuntap add dev tb mode tap
ip -n "$sw" link add br2 type bridge
ip -n "$sw" link set p2 nomaster
ip -n "$sw" link set p2 master br2
ip -n "$sw" link set ta master br2
ip -n "$sw" link set tb master br0
for dev in br2 ta tb; do ip -n "$sw" link set "$dev" up; done
ip netns exec "$sw" vde_switch --daemon --hub --tap ta --sock "$vde/switch" < /dev/null > "$vde/switch.log" 2>&1
ip netns exec "$sw" setsid -f sh -c \
  "sleep infinity | wirefilter -v '$vde/switch:tap://tb' -d $delay+$jitter" < /dev/null > "$vde/filter.log" 2>&1

relays_pair
hosts_run 1 "$app/lfsource" eeg --rate "$rate" --channels 8 --seconds "$seconds" > /dev/null &
source=$!
relays_send eeg "$B"
wait "$source"
landed() { [ "$(relays_last 2 eeg1)" = $((rate * seconds - 1)) ]; }
hosts_wait landed || true # what is missing is told below

# Host 2's stream: consecutive sample indices up to lfsource's last, and the corrections.
corrections="$HOSTS_DIR/corrections"
result=$(hosts_run 2 "$app/lfcat" eeg1 | awk -v last=$((rate * seconds - 1)) -v out="$corrections" '
  NR == 1 { next }
  {
    split(substr($4, 6), u, ","); k = u[1] + 4294967296 * u[2]
    if (n > 0 && k != prev + 1) { print "record " k " follows " prev; exit 1 }
    if (n++ == 0) first = k
    print substr($1, 6) - substr($2, 6) > out
    prev = k
  }
  END {
    if (n == 0) { print "no record"; exit 1 }
    if (prev != last) { print "the last record is " prev ", lfsource wrote up to " last; exit 1 }
    print n " records " first " to " prev
  }') || fail "eeg1 on host 2: $result"
sort -n -o "$corrections" "$corrections"
count=$(wc -l < "$corrections")
least=$(head -1 "$corrections")
median=$(sed -n "$((count / 2 + 1))p" "$corrections")
most=$(tail -1 "$corrections")
summary="corrections min $least median $median max $most ms"
echo "jitter_test: $result, $summary"
# Never below the link's least delay (a millisecond of clock rounding), and the median below its
# largest.
low=$((delay - jitter))
high=$((delay + jitter))
[ "$least" -ge $((low - 1)) ] || fail "$summary: below the link's least delay of $low ms"
[ "$median" -lt "$high" ] || fail "$summary: the median does not follow the least delays"
ask 1 close > /dev/null
relays_wait 1
ask 2 close > /dev/null
relays_wait 2
echo "jitter_test: kept: every record of eeg from the connection on (${result%% records*} records," \
  "none missing), each timestamp corrected by the filter's least recent delay (link $delay +- $jitter" \
  "ms: $summary). lost: none."
