# Simulated hosts for tests (bash; run as root). Source it, then:
#
#   hosts_setup N [SUBNET]     a switch (a network namespace holding a bridge) and N hosts, each a
#                              network namespace with a veth on the bridge, address
#                              10.SUBNET.0.n/24 (SUBNET defaults to 78), lo up and a default route
#                              on the veth (a limited broadcast needs a route). Everything is
#                              removed again when the shell exits, also when a test fails.
#   hosts_run n CMD [ARG...]   runs CMD as host n: in its network namespace, with the host's own
#                              /tmp (kept from one run to the next, never the machine's; a checkout
#                              under /tmp stays visible, private-tmp.sh), its host name (tlhost1,
#                              tlhost2, ...) and a hosts file that maps every host's name to its
#                              address
#   hosts_addr n, hosts_name n, hosts_ns n, hosts_tmp n
#                              a host's address, host name, namespace name, and the directory that
#                              is its /tmp seen from outside
#   hosts_pid n NAME [ARG]     the id of a process named NAME (whose first argument is ARG) that
#                              runs as host n; fails (status 1) when there is none
#   hosts_wait CMD [ARG...]    until CMD succeeds, 60 s at the most (a loaded machine is slow);
#                              fails (status 1) otherwise
#   hosts_wait_ready FILE      until a background program has written the line "ready" to FILE,
#                              as hosts_wait
#   hosts_cleanup              removes what hosts_setup made; hosts_setup installs it as the EXIT
#                              trap, so a test with an EXIT trap of its own calls it from there
#
# Names carry a per-run prefix, so that tests running at the same time do not collide. Every
# address lives on the run's own bridge: nothing sent in a simulated host leaves the machine.

HOSTS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
HOSTS_PREFIX=""
HOSTS_COUNT=0
HOSTS_SUBNET=78
HOSTS_DIR=""

hosts_ns() { echo "${HOSTS_PREFIX}h$1"; }
hosts_addr() { echo "10.${HOSTS_SUBNET}.0.$1"; }
hosts_name() { echo "tlhost$1"; }
hosts_tmp() { echo "$HOSTS_DIR/h$1/tmp"; }

hosts_pid() {
  local p args
  for p in $(ip netns pids "$(hosts_ns "$1")"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] || continue
    mapfile -d '' args < "/proc/$p/cmdline" 2>/dev/null || continue
    [ -z "${3:-}" ] || [ "${args[1]:-}" = "$3" ] || continue
    echo "$p"
    return 0
  done
  return 1
}

hosts_wait() {
  local i
  for ((i = 0; i < 1200; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

hosts_wait_ready() { hosts_wait grep -qx ready "$1" 2>/dev/null; }

hosts_setup() {
  local n=$1 i ns sw
  HOSTS_SUBNET=${2:-78}
  HOSTS_PREFIX="tl$$x$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
  HOSTS_COUNT=0
  trap hosts_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Beside the machine's /tmp, never in it.
  HOSTS_DIR=$(mktemp -d "${HOSTS_BASE:-/var/tmp}/tlhosts.XXXXXX")
  sw="${HOSTS_PREFIX}sw"
  ip netns add "$sw"
  ip -n "$sw" link set lo up
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  for ((i = 1; i <= n; i++)); do
    ns=$(hosts_ns "$i")
    ip netns add "$ns"
    HOSTS_COUNT=$i
    ip -n "$sw" link add "p$i" type veth peer name eth0 netns "$ns"
    ip -n "$sw" link set "p$i" master br0
    ip -n "$sw" link set "p$i" up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$(hosts_addr "$i")/24" brd + dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" route add default dev eth0
    mkdir -p "$(hosts_tmp "$i")"
    chmod 1777 "$(hosts_tmp "$i")"
  done
  {
    echo "127.0.0.1 localhost"
    for ((i = 1; i <= n; i++)); do echo "$(hosts_addr "$i") $(hosts_name "$i")"; done
  } > "$HOSTS_DIR/hosts"
  # No name server is reachable from the bridge; pointing the resolver at the loopback makes a
  # lookup of an unknown name fail at once instead of after the resolver's time-outs.
  echo "nameserver 127.0.0.1" > "$HOSTS_DIR/resolv.conf"
}

hosts_run() {
  local i=$1
  shift
  ip netns exec "$(hosts_ns "$i")" unshare --mount --uts --propagation private sh -eu -c '
    hostname "$1"
    . "$5/private-tmp.sh"
    private_tmp "$2" "$5/../.."
    mount --bind "$3" /etc/hosts
    if [ -e /etc/resolv.conf ]; then mount --bind "$4" /etc/resolv.conf; fi
    shift 5
    exec "$@"' hosts-run "$(hosts_name "$i")" "$(hosts_tmp "$i")" "$HOSTS_DIR/hosts" \
    "$HOSTS_DIR/resolv.conf" "$HOSTS_HERE" "$@"
}

# Ends what still runs in the run's namespaces (only processes this run started live there),
# then removes the namespaces and the hosts' directories.
hosts_cleanup() {
  local i ns pids namespaces=() tries
  [ -n "$HOSTS_PREFIX" ] || return 0
  for ((i = 1; i <= HOSTS_COUNT; i++)); do namespaces+=("$(hosts_ns "$i")"); done
  namespaces+=("${HOSTS_PREFIX}sw")
  for ns in "${namespaces[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -z "$pids" ] || kill $pids 2>/dev/null || true
  done
  for ns in "${namespaces[@]}"; do
    for ((tries = 0; tries < 50; tries++)); do
      pids=$(ip netns pids "$ns" 2>/dev/null || true)
      [ -n "$pids" ] || break
      sleep 0.1
    done
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  [ -z "$HOSTS_DIR" ] || rm -rf "$HOSTS_DIR"
  HOSTS_PREFIX=""
  HOSTS_COUNT=0
  HOSTS_DIR=""
}
