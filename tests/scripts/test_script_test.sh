#!/bin/bash
# scripts/test on a checkout whose builds all fail: it still ends with its summary line, each
# failed build counted as a failure, and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(mktemp -d "${TMPDIR:-/var/tmp}/test_script_test.XXXXXX")
trap 'rm -rf "$checkout"' EXIT
mkdir "$checkout/scripts"
cp "$here/../../scripts/test" "$here/../../scripts/install-deps" "$checkout/scripts/"
cat >"$checkout/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(broken NONE)
message(FATAL_ERROR "a build that fails")
CMAKE

fail() { echo "test_script_test: $*" >&2; cat "$checkout/out" >&2; exit 1; }
status=0
"$checkout/scripts/test" >"$checkout/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "scripts/test passed"
[ "$(tail -n 1 "$checkout/out")" = "tidelink: 0 passed, 3 failed" ] || fail "the last line is not the summary"
echo "test_script_test: three failed builds, three failures in the summary line"
