#!/bin/sh
# Hot-plug against a real kernel (tools/guest-test hotplug): QEMU's serial tablet behind
# its USB-serial adapter (ftdi_sio, /dev/ttyUSB0), and QEMU's USB tablet, each pulled out
# and put back under a running host. The host waits for the adapter's line, takes the
# tablet, closes the dead line at once (so the kernel gives the adapter back as
# /dev/ttyUSB0), takes it again, and strokes injected after the return arrive; so too
# when the adapter is pulled during detection's identification and its range query.
# The USB tablet is found again at its new node and its reports are read. Prints the
# retake times, and the wake-ups of a silent `quorvane run` in both wake modes while
# other programs make terminals.
#
# Put back, QEMU's USB tablet is a fresh one in its mouse mode: the host switches it to
# its tablet mode again, and the tip pressed on it after the return arrives.

. /payload/lib.sh
host_env

since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# until_file PATH present|absent TENTHS
present() { [ -e "$1" ]; }
absent() { [ ! -e "$1" ]; }
until_file() { wait_until "$3" "$2" "$1"; }
# until_count FILE PATTERN N TENTHS: until N lines of FILE match PATTERN
at_least() { [ "$(grep -cE "$2" "$1" 2>/dev/null)" -ge "$3" ]; }
until_count() { wait_until "$4" at_least "$1" "$2" "$3"; }
# The adapter's USB interface in sysfs (1-2:1.0): unbound from its driver, its line
# hangs up and goes at once, as when the adapter is pulled out; bound again, it comes
# back.
adapter() { basename "$(readlink -f /sys/class/tty/ttyUSB0/device/..)"; }
driver=/sys/bus/usb/drivers/ftdi_sio
# end_host ERR: ends the host at SIGTERM, shows its standard error, checks its status
end_host() {
  kill -TERM $host
  wait $host
  rc=$?
  show host "$1"
  check "the host ends with status 0 at SIGTERM (was $rc)" [ $rc = 0 ]
}

echo "##### the serial tablet behind the USB-serial adapter"
check "the adapter's line is /dev/ttyUSB0" until_file /dev/ttyUSB0 present 250
printf 'port = /dev/ttyUSB0\n' > $W/config/Tablet_Settings
timeout 90 "$Q" events --wait --verbose --seconds 60 > $W/s.out 2> $W/s.err &
host=$!
check "the tablet is found on the line" wait_for $W/s.err '^Tablet model: ~#CT-0045R' 100
qp-inject stroke.jsonl
# The emulated tablet reports no pressure: a stroke is its moves.
moved='"what":"B_MOUSE_MOVED"'
check "a stroke arrives" until_count $W/s.out "$moved" 1 150
before=$(grep -c "$moved" $W/s.out)

qp-inject adapter-out.jsonl
check "the adapter is pulled out: /dev/ttyUSB0 goes" until_file /dev/ttyUSB0 absent 250
check "the host waits for the line" wait_for $W/s.err '^quorvane: waiting for a tablet on /dev/ttyUSB0$' 50
qp-inject adapter-in.jsonl
until_file /dev/ttyUSB0 present 250
back=$(now)
check "put back, it is /dev/ttyUSB0 again: the dead line was closed" [ -e /dev/ttyUSB0 -a ! -e /dev/ttyUSB1 ]
check "the tablet is taken again without a restart" until_count $W/s.err '^Tablet model: ~#CT-0045R' 2 250
echo "  serial retake: $(since "$back" "$(now)") s from the line's node to the tablet found"
qp-inject stroke.jsonl
check "a stroke after the return arrives" until_count $W/s.out "$moved" $((before + 1)) 150
end_host $W/s.err

echo "##### the adapter pulled out during detection and during the range query"
# The host writes each step of detection to standard error as it takes it: a pull is
# made the moment a step's line appears. The emulated tablet leaves "~C" unanswered, so
# its range query lasts its whole timeout (twice 0.35 s) after the "Tablet model:" line.
iface=$(adapter)
echo "  the adapter's interface: $iface"
rm -f $W/d.out $W/d.err
timeout 90 "$Q" events --wait --verbose --seconds 60 > $W/d.out 2> $W/d.err &
host=$!
# pull_at PATTERN N: pulls the adapter once N lines match, and says what detection had
# reached by then
pull_at() {
  until_count $W/d.err "$1" "$2" 150 || { fail "detection got to line $2 of $1"; return; }
  echo "$iface" > $driver/unbind
  models=$(grep -c '^Tablet model:' $W/d.err)
  found=$(grep -c '^Max Coords' $W/d.err)
  echo "  pulled at \"$1\" $2 ($models model lines, $found ranges by then)"
}
holds_line() { ls -l /proc/$host/fd 2>/dev/null | grep -q ttyUSB; }
lets_go() { ! holds_line; }
plug_back() {
  until_file /dev/ttyUSB0 absent 100
  check "$1: the host lets go of the dead line" wait_until 20 lets_go
  echo "$iface" > $driver/bind
  check "$1: put back, it is /dev/ttyUSB0 again" until_file /dev/ttyUSB0 present 100 ||
    { ls /dev/ttyUSB* /sys/bus/usb/drivers/ftdi_sio; dmesg | tail -n 8; }
}
pull_at '^Tablet model: ~#CT' 1
check "pulled during the range query: no range found" [ "$(grep -c '^Max Coords' $W/d.err)" = 0 ]
plug_back "the range query"
check "taken again after a pull during the range query" until_count $W/d.err '^Max Coords' 1 150
pull_at '^Max Coords' 1  # the reader's loss, then the host waits
waiting='^quorvane: waiting for a tablet on /dev/ttyUSB0$'
check "the reader's loss: the host says it waits again" until_count $W/d.err "$waiting" 2 150
checking='^Checking for Tablet at /dev/ttyUSB0$'
n=$(grep -c "$checking" $W/d.err)
plug_back "the reader"
pull_at "$checking" $((n + 1))
plug_back "the identification"
check "taken again after a pull during the identification" until_count $W/d.err '^Max Coords' 2 150
check "no line was held: /dev/ttyUSB1 never came" [ ! -e /dev/ttyUSB1 ]
qp-inject stroke.jsonl
check "a stroke after the pulls arrives" until_count $W/d.out "$moved" 1 150
end_host $W/d.err

echo "##### the USB tablet pulled out and put back"
DEV=${QP_USB_TABLET_DEV:?no USB tablet in the guest}
printf 'port = usb\n' > $W/config/Tablet_Settings
timeout 90 "$Q" events --verbose --seconds 60 > $W/u.out 2> $W/u.err &
host=$!
check "the USB tablet is found at $DEV" wait_for $W/u.err "^Found Wacom tablet at $DEV\$" 100
qp-inject tablet-out.jsonl
check "pulled out: its node goes" until_file "$DEV" absent 250
check "the host waits for a tablet" wait_for $W/u.err '^quorvane: waiting for a tablet on usb$' 100
# The retake is timed from the tablet's own node, the one node that was not there
# before: the hubs' and the adapter's stay. Looked for every 5 ms, not every 0.1 s:
# the retake itself is a few of those.
ls /dev/bus/usb/*/* > $W/nodes.before
new_node() { ls /dev/bus/usb/*/* | grep -qvxFf $W/nodes.before; }
fine_until() {  # fine_until TICKS COMMAND...: until the command succeeds, every 5 ms
  n=$1
  shift
  while ! "$@"; do
    [ "$n" -le 0 ] && return 1
    usleep 5000
    n=$((n - 1))
  done
}
qp-inject tablet-in.jsonl
check "put back: a new node comes" fine_until 5000 new_node
back=$(now)
check "found again at its new node" fine_until 5000 at_least $W/u.err '^Tablet model: Wacom PenPartner$' 2
echo "  USB retake: $(since "$back" "$(now)") s from the tablet's node to the tablet found"
new=$(sed -n 's/^Found Wacom tablet at //p' $W/u.err | tail -n 1)
check "the new node is another one ($new)" [ -n "$new" -a "$new" != "$DEV" ]
qp-inject usb-reports.jsonl
check "reports are read after the return: the tip goes down" \
  wait_for $W/u.out '"what":"B_MOUSE_DOWN","when":[0-9]*,"buttons":1,' 50
end_host $W/u.err

echo "##### the wake-ups of a silent quorvane run"
# switches PID: voluntary context switches of all the process's threads
switches() {
  total=0
  for t in /proc/$1/task/*; do
    n=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$t/status" 2>/dev/null)
    total=$((total + ${n:-0}))
  done
  echo $total
}
# Other programs make terminals all the while (/dev/pts/N come and go): a host that
# holds its tablet watches none of it.
for wake in poll report; do
  printf 'port = /dev/ttyUSB0\nwake = %s\n' $wake > $W/config/Tablet_Settings
  rm -f $W/r.out $W/r.err  # a line of the last run must not count for this one
  timeout 60 "$Q" run --verbose --seconds 20 > $W/r.out 2> $W/r.err &
  host=$!
  wait_for $W/r.err '^quorvane: virtual tablet' 100
  # The first report's pen stays in (the tablet keeps it in range), hovering still:
  # its keep-alive frames end two seconds after it came.
  usleep 2500000
  /payload/ptyflood 300 6 &
  flood=$!
  usleep 500000
  a=$(switches $host)
  usleep 4000000
  b=$(switches $host)
  wait $flood
  echo "  wake = $wake: $(awk -v n=$((b - a)) 'BEGIN { printf "%.1f", n / 4 }') wake-ups a second, every thread of the host, with 300 terminals made a second"
  [ $wake = report ] && check "woken by reports, a silent run wakes no thread" [ $((b - a)) -le 2 ]
  kill -TERM $host
  wait $host
done

echo
echo "hot-plug: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
