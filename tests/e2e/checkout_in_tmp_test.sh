#!/bin/bash
# The runners of the simulated hosts from a checkout under the machine's /tmp, in a folder that
# only its owner may enter (as mktemp -d makes one): each runner puts its private /tmp in place
# and still finds the checkout there, for root and for another user, while the rest of the
# machine's /tmp stays hidden and untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=$(mktemp -d /tmp/checkout_in_tmp_test.XXXXXX)
beside=$base.beside # a file of the machine's /tmp that no runner may show
trap 'rm -rf "$base" "$beside"' EXIT
touch "$beside"
checkout=$base/checkout
mkdir -p "$checkout/tests/e2e"
cp "$here/netns-run" "$here/private-tmp-run" "$here/private-tmp.sh" "$here/hosts.sh" "$checkout/tests/e2e/"
cat >"$checkout/probe" <<'PROBE'
#!/bin/sh
# What the runner gave: who runs, where, and what /tmp holds.
echo "$(id -u) $(pwd) $(ls -A /tmp | tr '\n' ' ')"
echo mark >"/tmp/probe-mark-$(id -u)"
PROBE
chmod 755 "$checkout/probe"
fail() { echo "checkout_in_tmp_test: $*" >&2; exit 1; }

. "$checkout/tests/e2e/hosts.sh"
hosts_setup 1
trap 'hosts_cleanup; rm -rf "$base" "$beside"' EXIT
cd "$checkout/tests"
for runner in "e2e/netns-run" "e2e/private-tmp-run" "hosts_run 1"; do
  for user in 0 65534; do
    got=$($runner setpriv --reuid=$user --regid=$user --clear-groups "$checkout/probe" 2>&1) ||
      fail "$runner as $user: $got"
    # The folder on the way to the checkout is all its private /tmp shows (netns-run adds its hosts
    # file).
    [[ "$got" =~ ^$user\ $checkout/tests\ (\.hosts\ )?$(basename "$base")\ (probe-mark-0\ )?$ ]] ||
      fail "$runner as $user: $got"
  done
done
! ls /tmp/probe-mark-* 2>/dev/null || fail "a runner wrote into the machine's /tmp"
echo "checkout_in_tmp_test: every runner ran a checkout under /tmp, for root and for another user"
