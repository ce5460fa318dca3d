#!/usr/bin/env bash
# Ctrl-C during tools/run-fuzz: every target stopped so is told as interrupted, never as
# failed, and the run ends with 130. A terminal sends SIGINT to the whole foreground
# group, so the check starts the run in a group of its own (job control) with SIGINT at
# its default (a caller may have it ignored, as a background job has) and signals all of
# it once both fuzzers are fuzzing.
#   tests/fuzz/interrupt-check.sh [BUILD_DIR]     (a build tools/run-fuzz has made)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-fuzz}
targets=(settings_fuzz packet_fuzz)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
  cat "$out"
  echo "run-fuzz interrupt check: $*"
  exit 1
}
# A target's log is made anew when it starts; an old one would say it runs already.
for name in "${targets[@]}"; do rm -f "$build/fuzz-logs/$name.log"; done
set -m
env --default-signal=INT tools/run-fuzz "$build" 600 "${targets[@]}" >"$out" 2>&1 &
leader=$!
set +m
# libFuzzer's INITED line: its signal handlers are in place. At most two minutes.
fuzzing() {
  local name
  for name in "${targets[@]}"; do
    grep -qsE '^#[0-9]+[[:space:]]+INITED' "$build/fuzz-logs/$name.log" || return 1
  done
}
for _ in $(seq 1200); do
  fuzzing && break
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.1
done
fuzzing || { kill -KILL -- -"$leader" 2>/dev/null; fail "the fuzzers did not start"; }
kill -INT -- -"$leader"
for _ in $(seq 600); do
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$leader" 2>/dev/null; then
  kill -KILL -- -"$leader"
  fail "still running a minute after Ctrl-C"
fi
status=0
wait "$leader" || status=$?
[ "$status" -eq 130 ] || fail "exit status $status, not 130"
grep -q FAILED "$out" && fail "a target said FAILED"
[ "$(grep -c 'interrupted after .* executions, nothing found' "$out")" -eq 2 ] ||
  fail "not every target said it was interrupted"
cat "$out"
echo "run-fuzz interrupt check: passed"
