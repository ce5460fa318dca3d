# What the guest tests' payloads share; prepare.sh copies it into the payload, and a
# payload reads it with `. /payload/lib.sh`. Counts in PASS and FAIL.
PASS=0
FAIL=0
check() {  # check NAME COMMAND...: passes when the command succeeds
  name=$1
  shift
  if "$@"; then PASS=$((PASS + 1)); echo "PASS: $name"
  else FAIL=$((FAIL + 1)); echo "FAIL: $name"; fi
}
# wait_for FILE PATTERN TENTHS: until a line of FILE matches PATTERN (grep -E)
wait_for() {
  i=0
  while ! grep -qE "$2" "$1" 2>/dev/null; do
    [ $i -ge "$3" ] && return 1
    usleep 100000
    i=$((i + 1))
  done
}
show() { sed "s/^/  $1| /" "$2"; }
