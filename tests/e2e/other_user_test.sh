#!/bin/bash
# A relay run by a normal user on a computer that other users share: another user's /tmp/in.xml,
# which the sticky /tmp keeps this user from replacing, stands where the relay writes the inspection
# file of every offer. The relay of host 2, run as user 4243 (the file is user 4244's), still
# takes the stream that host 1 sends: the log says that the file was not written, and the records
# arrive.
#   other_user_test.sh APP_DIR DRIVER
set -euo pipefail
. "$(dirname "$0")/hosts.sh"
. "$(dirname "$0")/relays.sh"

hosts_setup 2
user=4243
other=4244
as_user() { echo setpriv --reuid="$1" --regid="$1" --clear-groups; } # a command prefix

# The programs where the user can reach them, in a folder App of their own.
app="$HOSTS_DIR/App"
mkdir "$app"
cp "$1"/tidelink "$1"/liblumen_flow.so "$1"/lfsource "$1"/lfcat "$app"/
cp "$2" "$HOSTS_DIR/driver.so"
chmod 755 "$HOSTS_DIR" "$app"
relays_init "$app" "$HOSTS_DIR/driver.so"
ask() { relays_ask "$@"; }
fail() { relays_fail "$@"; }

hosts_run 2 $(as_user "$other") sh -c 'echo "<other/>" > /tmp/in.xml'
relays_start 1
relays_start 2 offscreen "$user"
ask 1 wait-log "Welcome,$(hosts_addr 2)" > /dev/null
ask 2 wait-log "Welcome,$(hosts_addr 1)" > /dev/null

hosts_run 1 "$app/lfsource" eeg --rate 500 --channels 8 > /dev/null &
relays_send eeg "$(hosts_addr 2)"
ask 2 wait-log "/tmp/in.xml not written: Operation not permitted" > /dev/null
ask 2 wait-log "listening to port 4801" > /dev/null
records() { hosts_run 2 $(as_user "$user") "$app/lfcat" eeg1 | tail -n +2 | wc -l; }
arrived() { [ "$(records)" -ge 100 ]; }
hosts_wait arrived || fail "too few records reached host 2: $(records)"
[ "$(cat "$(hosts_tmp 2)/in.xml")" = "<other/>" ] || fail "the other user's /tmp/in.xml changed"
[ "$(stat -c %u "$(hosts_tmp 2)/eeg1.#")" = "$user" ] || fail "eeg1 is not the relay user's"
echo "other_user_test: kept: the offer taken and its records by a relay of a normal user, the other" \
  "user's /tmp/in.xml as it was; lost: only that offer's inspection file /tmp/in.xml."
