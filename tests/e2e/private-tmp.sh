# The private /tmp of the simulated hosts, sourced by their runners (sh or bash):
#
#   private_tmp SOURCE [KEEP...]
#       mounts SOURCE over /tmp in the caller's own mount namespace: the word tmpfs for a fresh
#       tmpfs, or a folder. The current folder and every KEEP (a folder or a file) that lies in
#       the machine's /tmp stay where they were, so that a checkout or a build under /tmp still
#       runs there. The folders made on the way to them are open to every user, as /tmp is, so
#       that the other users a test runs reach the programs as they would elsewhere.

private_tmp() {
  local source="$1" back kept rel
  shift
  back=$(pwd -P)
  [ "$source" = tmpfs ] || source=$(realpath -e -- "$source")
  # The kept paths relative to /tmp, each before the paths inside it.
  kept=$(for p in "$back" "$@"; do
    p=$(realpath -eq -- "$p") || continue
    case $p in /tmp/?*) printf '%s\n' "${p#/tmp/}" ;; esac
  done | LC_ALL=C sort -u)
  # The machine's /tmp stays the current folder once the private one covers it.
  cd /tmp
  if [ "$source" = tmpfs ]; then mount -t tmpfs tmpfs /tmp; else mount --bind "$source" /tmp; fi
  printf '%s\n' "$kept" | while IFS= read -r rel; do
    # Nothing, or inside a path already kept.
    [ -n "$rel" ] && ! [ "/tmp/$rel" -ef "$rel" ] || continue
    umask 022
    mkdir -p "/tmp/$(dirname "$rel")"
    if [ -d "$rel" ]; then mkdir -p "/tmp/$rel"; else : >"/tmp/$rel"; fi
    # As given: made canonical, the path would name the new /tmp again.
    mount --no-canonicalize --bind "$rel" "/tmp/$rel"
  done
  cd "$back"
}
