#!/bin/bash
# scripts/test on a checkout whose builds all fail: it still ends with its summary line, each
# failed build counted as a failure, and fails; a source file that is not formatted as
# .clang-format says counts as one more failure, and is named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/../.."
work=$(mktemp -d "${TMPDIR:-/var/tmp}/test_script_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A checkout of scripts/ and .clang-format whose CMakeLists.txt fails, with the files $@ in it.
checkout() {
  local dir="$work/$1"
  shift
  mkdir -p "$dir/scripts"
  cp "$root/scripts/test" "$root/scripts/install-deps" "$root/scripts/check-format" "$dir/scripts/"
  cp "$root/.clang-format" "$dir/"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(broken NONE)
message(FATAL_ERROR "a build that fails")
CMAKE
  echo "$dir"
}

fail() { echo "test_script_test: $*" >&2; cat "$out" >&2; exit 1; }
# Runs scripts/test in the checkout $1; it must fail with the summary line $2.
expect() {
  out="$1/out"
  local status=0
  "$1/scripts/test" >"$out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "scripts/test passed"
  [ "$(tail -n 1 "$out")" = "$2" ] || fail "the last line is not '$2'"
}

formatted=$(checkout formatted)
mkdir "$formatted/core"
printf 'int f(int x) { return x; }\n' >"$formatted/core/kept.cpp"
expect "$formatted" "tidelink: 0 passed, 3 failed"

unformatted=$(checkout unformatted)
mkdir "$unformatted/relay"
printf 'int  f( int x ){return x;}\n' >"$unformatted/relay/messy.cpp"
expect "$unformatted" "tidelink: 0 passed, 4 failed"
grep -qx "  relay/messy.cpp" "$out" || fail "the unformatted file is not named"
echo "test_script_test: three failed builds, three failures in the summary line; an unformatted file one more"
