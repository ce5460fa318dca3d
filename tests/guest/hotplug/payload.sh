#!/bin/sh
# Hot-plug against a real kernel (tools/guest-test hotplug): QEMU's serial tablet behind
# its USB-serial adapter (ftdi_sio, /dev/ttyUSB0), and QEMU's USB tablet, each pulled out
# and put back under a running host. The host waits for the adapter's line, takes the
# tablet, closes the dead line at once (so the kernel gives the adapter back as
# /dev/ttyUSB0), takes it again, and strokes injected after the return arrive. The USB
# tablet is found again at its new node and its reports are read. Prints the retake
# times, and the wake-ups of a silent `quorvane run` in both wake modes.
#
# Put back, QEMU's USB tablet is a fresh one in its mouse mode: the host switches it to
# its tablet mode again, and the tip pressed on it after the return arrives.

B=$(cat /payload/build-dir)
Q=$B/bin/quorvane
W=/tmp/qv
mkdir -p $W/config
export XDG_CONFIG_HOME=$W/config QUORVANE_CONTROL_SOCKET=$W/control.sock
. /payload/lib.sh
for m in $(grep '\.ko$' /payload/bins.txt); do insmod "$m"; done

now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# until_file PATH present|absent TENTHS
until_file() {
  i=0
  while :; do
    if [ "$2" = present ]; then [ -e "$1" ] && return 0; else [ -e "$1" ] || return 0; fi
    [ $i -ge "$3" ] && return 1
    usleep 20000
    i=$((i + 1))
  done
}
# until_count FILE PATTERN N TENTHS: until N lines of FILE match PATTERN
until_count() {
  i=0
  while [ "$(grep -cE "$2" "$1" 2>/dev/null)" -lt "$3" ]; do
    [ $i -ge "$4" ] && return 1
    usleep 20000
    i=$((i + 1))
  done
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
kill -TERM $host
wait $host
rc=$?
show host $W/s.err
check "the host ends with status 0 at SIGTERM (was $rc)" [ $rc = 0 ]

echo "##### the USB tablet pulled out and put back"
DEV=${QP_USB_TABLET_DEV:?no USB tablet in the guest}
printf 'port = usb\n' > $W/config/Tablet_Settings
timeout 90 "$Q" events --verbose --seconds 60 > $W/u.out 2> $W/u.err &
host=$!
check "the USB tablet is found at $DEV" wait_for $W/u.err "^Found Wacom tablet at $DEV\$" 100
qp-inject tablet-out.jsonl
check "pulled out: its node goes" until_file "$DEV" absent 250
check "the host waits for a tablet" wait_for $W/u.err '^quorvane: waiting for a tablet on usb$' 100
qp-inject tablet-in.jsonl
i=0
while [ "$(ls /dev/bus/usb/*/* | wc -l)" -lt 3 ] && [ $i -lt 250 ]; do usleep 20000; i=$((i + 1)); done
back=$(now)
check "found again at its new node" until_count $W/u.err '^Tablet model: Wacom PenPartner$' 2 250
echo "  USB retake: $(since "$back" "$(now)") s from the new node to the tablet found"
new=$(sed -n 's/^Found Wacom tablet at //p' $W/u.err | tail -n 1)
check "the new node is another one ($new)" [ -n "$new" -a "$new" != "$DEV" ]
qp-inject usb-reports.jsonl
check "reports are read after the return: the tip goes down" \
  wait_for $W/u.out '"what":"B_MOUSE_DOWN","when":[0-9]*,"buttons":1,' 50
kill -TERM $host
wait $host
rc=$?
show host $W/u.err
check "the host ends with status 0 at SIGTERM (was $rc)" [ $rc = 0 ]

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
for wake in poll report; do
  printf 'port = /dev/ttyUSB0\nwake = %s\n' $wake > $W/config/Tablet_Settings
  timeout 60 "$Q" run --verbose --seconds 20 > $W/r.out 2> $W/r.err &
  host=$!
  wait_for $W/r.err '^quorvane: virtual tablet' 100
  usleep 1000000
  a=$(switches $host)
  usleep 4000000
  b=$(switches $host)
  echo "  wake = $wake: $(awk -v n=$((b - a)) 'BEGIN { printf "%.1f", n / 4 }') wake-ups a second, every thread of the host"
  [ $wake = report ] && check "woken by reports, a silent run wakes no thread" [ $((b - a)) -le 2 ]
  kill -TERM $host
  wait $host
done

echo
echo "hot-plug: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
