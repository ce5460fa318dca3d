#!/usr/bin/env bash
# Ctrl-C during tools/run-fuzz: every target stopped so is told as interrupted, never as
# failed, and the run ends with 130. A terminal sends SIGINT to the whole foreground
# group, so the check starts the run in a group of its own (job control: a background
# job without it would ignore SIGINT) and signals all of it.
#   tests/fuzz/interrupt-check.sh [BUILD_DIR]     (a build tools/run-fuzz has made)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-fuzz}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rm -f "$build"/fuzz-logs/*.started  # left by a run killed outright
set -m
tools/run-fuzz "$build" 600 settings_fuzz packet_fuzz >"$out" 2>&1 &
leader=$!
set +m
# Until both fuzzers run (each leaves a .started file while it does), at most a minute.
for _ in $(seq 600); do
  [ "$(find "$build/fuzz-logs" -name '*.started' 2>/dev/null | wc -l)" -ge 2 ] && break
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.1
done
kill -INT -- -"$leader"
status=0
wait "$leader" || status=$?
cat "$out"
fail() { echo "run-fuzz interrupt check: $*"; exit 1; }
[ "$status" -eq 130 ] || fail "exit status $status, not 130"
grep -q FAILED "$out" && fail "a target said FAILED"
[ "$(grep -c 'interrupted after .* executions, nothing found' "$out")" -eq 2 ] ||
  fail "not every target said it was interrupted"
echo "run-fuzz interrupt check: passed"
