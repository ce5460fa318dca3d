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
fail() { FAIL=$((FAIL + 1)); echo "FAIL: $1"; }  # fail NAME: a step that did not happen
# wait_until TENTHS COMMAND...: until the command succeeds, tried every 0.1 s
wait_until() {
  i=0
  tenths=$1
  shift
  while ! "$@"; do
    [ $i -ge "$tenths" ] && return 1
    usleep 100000
    i=$((i + 1))
  done
}
# wait_for FILE PATTERN TENTHS: until a line of FILE matches PATTERN (grep -E)
wait_for() { wait_until "$3" grep -qsE "$2" "$1"; }
show() { sed "s/^/  $1| /" "$2"; }
# host_env: B and Q, the build the payload carries and its host; W, a folder whose
# settings and control socket the host uses; and the kernel modules bins.txt lists,
# loaded in its order.
host_env() {
  B=$(cat /payload/build-dir)
  Q=$B/bin/quorvane
  W=/tmp/qv
  mkdir -p $W/config
  export XDG_CONFIG_HOME=$W/config QUORVANE_CONTROL_SOCKET=$W/control.sock
  for m in $(grep '\.ko$' /payload/bins.txt); do insmod "$m"; done
}
now() { cut -d' ' -f1 /proc/uptime; }  # seconds since boot, to 0.01
