# Relays on simulated hosts, driven from inside (bash; source it after hosts.sh and hosts_setup):
#
#   relays_init APP_DIR DRIVER   the programs' folder (tidelink, lfsource, lfcat) and the driver
#                                library that relays_start loads into each relay
#   relays_start N [PLATFORM [UID]]
#                                starts the real relay APP_DIR/tidelink on host N with the driver
#                                inside: offscreen, or on the X platform (xcb) under an Xvfb of its
#                                own; as the user UID (its group the same number) when given, for
#                                which APP_DIR and the driver must be reachable
#   relays_ask N COMMAND...      sends a driver command (see relaydrive.cpp) to the relay of host N
#                                and prints its answer without the "ok"; fails unless it is "ok"
#   relays_wait N                waits until the relay of host N has ended; fails unless it ended
#                                with 0
#   relays_fail TEXT...          says what failed with the last log lines of every relay, and exits
#   relays_pair                  starts the relays of hosts 1 and 2 and waits until they know each
#                                other
#   relays_send STREAM ADDRESS   on host 1 the user sends STREAM to ADDRESS as a user would, until
#                                the relay logs "Connected."
#   relays_records N STREAM      how many records the bus stream STREAM of host N holds
#   relays_last N STREAM         the sample index (lfsource's) of the last record STREAM holds
#
# Commands go through a FIFO kept open on descriptor 10 + N, answers come back in a file; all of
# it lives in the hosts' own directory, which hosts_cleanup removes.

RELAYS_APP=""
RELAYS_DRIVER=""
RELAYS_OUT=""

relays_init() {
  RELAYS_APP=$1
  RELAYS_DRIVER=$2
  # A driver built with a shared sanitizer runtime (GCC's) needs that runtime loaded before it.
  local runtime
  runtime=$(ldd "$2" | awk '$1 ~ /^lib[al]san\.so/ { print $3 }')
  [ -z "$runtime" ] || RELAYS_DRIVER="$runtime:$2"
  RELAYS_OUT="$HOSTS_DIR/relays"
  mkdir -p "$RELAYS_OUT"
}

relays_start() {
  local n=$1 platform=${2:-offscreen} uid=${3:-}
  local wrap=()
  [ "$platform" = xcb ] && wrap=(xvfb-run -a -s "-screen 0 1600x1000x24")
  [ -z "$uid" ] || wrap+=(setpriv --reuid="$uid" --regid="$uid" --clear-groups env HOME=/tmp)
  mkfifo "$RELAYS_OUT/in$n"
  : > "$RELAYS_OUT/answers$n"
  hosts_run "$n" "${wrap[@]}" env QT_QPA_PLATFORM="$platform" LD_PRELOAD="$RELAYS_DRIVER" \
    "$RELAYS_APP/tidelink" < "$RELAYS_OUT/in$n" > "$RELAYS_OUT/answers$n" 2> "$RELAYS_OUT/errors$n" &
  echo $! > "$RELAYS_OUT/pid$n"
  eval "exec $((10 + n))> \"$RELAYS_OUT/in$n\""
}

relays_fail() {
  local n
  trap '' PIPE # a relay that has gone must not take this shell with it
  echo "$(basename "$0"): $*" >&2
  for n in "$RELAYS_OUT"/pid*; do
    [ -e "$n" ] || continue
    n=${n##*pid}
    echo "--- the relay of host $n" >&2
    { echo log >&$((10 + n)); } 2>/dev/null && sleep 0.5
    grep '^log ' "$RELAYS_OUT/answers$n" | tail -20 >&2 || true
    tail -5 "$RELAYS_OUT/errors$n" >&2 || true
  done
  exit 1
}

relays_ask() {
  local n=$1 i before answer
  shift
  before=$(wc -l < "$RELAYS_OUT/answers$n")
  echo "$*" >&$((10 + n))
  for ((i = 0; i < 1200; i++)); do
    if [ "$(wc -l < "$RELAYS_OUT/answers$n")" -gt "$before" ]; then
      answer=$(sed -n "$((before + 1))p" "$RELAYS_OUT/answers$n")
      case "$answer" in
      ok*) answer=${answer#ok}; echo "${answer# }"; return 0 ;;
      *) relays_fail "host $n: '$*': $answer" ;;
      esac
    fi
    sleep 0.05
  done
  relays_fail "host $n gave no answer to '$*'"
}

relays_wait() {
  wait "$(cat "$RELAYS_OUT/pid$1")" || relays_fail "the relay of host $1 ended with $?"
}

relays_records() { hosts_run "$1" "$RELAYS_APP/lfcat" "$2" | tail -n +2 | wc -l; }

relays_last() {
  hosts_run "$1" "$RELAYS_APP/lfcat" "$2" |
    awk 'NR > 1 { split(substr($4, 6), u, ","); k = u[1] + 4294967296 * u[2] } END { print (NR > 1 ? k : -1) }'
}

relays_pair() {
  relays_start 1
  relays_start 2
  relays_ask 1 wait-log "Welcome,$(hosts_addr 2)" > /dev/null
  relays_ask 2 wait-log "Welcome,$(hosts_addr 1)" > /dev/null
}

relays_send() {
  relays_ask 1 wait-item cbMMFs "$1.#" > /dev/null
  relays_ask 1 type cbMMFs "$1.#" > /dev/null
  relays_ask 1 type cbIps "$2" > /dev/null
  relays_ask 1 click Button5 > /dev/null
  relays_ask 1 wait-log "Connected." > /dev/null
}
