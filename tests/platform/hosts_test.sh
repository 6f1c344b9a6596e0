#!/bin/bash
# Two simulated hosts on one bridge: a limited broadcast from host 1 reaches host 2, a unicast
# round trip by host name, each host with its own /tmp and name; and a failing test still leaves
# no namespace behind.
set -euo pipefail
probe=$1
. "$(dirname "$0")/../e2e/hosts.sh"

fail() { echo "hosts_test: $*" >&2; exit 1; }

# Waits (bounded) until a background probe has bound its port.
wait_ready() { hosts_wait_ready "$1" || fail "no probe became ready: $(cat "$1")"; }

# A failing test: the namespaces it made are gone when its shell has exited.
made=$(bash -c '. "$1"; hosts_setup 2 79; echo "$HOSTS_PREFIX"; ip netns list >&2; false' \
  fails "$(dirname "$0")/../e2e/hosts.sh" 2>/dev/null) && fail "the failing shell succeeded"
[ -n "$made" ] || fail "the failing shell made no hosts"
if ip netns list | grep -q "^$made"; then fail "namespaces of $made left behind"; fi

hosts_setup 2
out=$(mktemp -d "$HOSTS_DIR/out.XXXXXX")

# Limited broadcast from host 1, received on host 2 with host 1 as sender.
hosts_run 2 "$probe" recv 4799 5000 > "$out/recv" &
receiver=$!
wait_ready "$out/recv"
hosts_run 1 "$probe" send 255.255.255.255 4799 hello
wait "$receiver" || fail "host 2 received no broadcast"
grep -qx "from $(hosts_addr 1) hello" "$out/recv" || fail "broadcast: $(cat "$out/recv")"

# Unicast round trip, host 2 addressed by its name.
hosts_run 2 "$probe" echo 5000 5000 > "$out/echo" &
echoer=$!
wait_ready "$out/echo"
hosts_run 1 "$probe" ask "$(hosts_name 2)" 5000 ping 5000 > "$out/ask" || fail "no answer"
wait "$echoer" || fail "the echo failed"
grep -qx "from $(hosts_addr 1) ping" "$out/echo" || fail "echo: $(cat "$out/echo")"
grep -qx "from $(hosts_addr 2) ping" "$out/ask" || fail "answer: $(cat "$out/ask")"

# Each host has its own name and its own /tmp, kept between runs and apart from the machine's.
[ "$(hosts_run 1 hostname)" = tlhost1 ] || fail "host 1 is not tlhost1"
[ "$(hosts_run 2 hostname)" = tlhost2 ] || fail "host 2 is not tlhost2"
mark="mark.$HOSTS_PREFIX"
hosts_run 1 sh -c "echo one > /tmp/$mark"
hosts_run 1 test -e "/tmp/$mark" || fail "host 1 lost its /tmp"
if hosts_run 2 test -e "/tmp/$mark"; then fail "host 2 sees host 1's /tmp"; fi
[ ! -e "/tmp/$mark" ] || fail "host 1 wrote into the machine's /tmp"
[ -e "$(hosts_tmp 1)/$mark" ] || fail "hosts_tmp does not show host 1's /tmp"

echo "hosts_test: passed"
