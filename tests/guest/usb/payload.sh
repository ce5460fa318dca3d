#!/bin/sh
# The USB path against a real kernel, in the guest (tools/guest-test usb): with
# `port = usb` and wake = report, the reader waits without a bound (a silent tablet
# wakes it not once) and the pen injected on the tablet arrives; then the host finds
# the emulated tablet through the real /dev/bus/usb, after the node, refused when it
# appeared, is granted as udev would; the model query answers its product string; the
# host ends by itself; the tablet's interface is free again afterwards. Then the Stop
# figures (bench/usb_stop), the tablet pulled out while the host reads it, and a
# machine with no tablet. Also prints the tablet's descriptors in the form of
# tests/usb/fixtures/qemu-wacom-penpartner.txt.
#
# The emulated tablet starts in its mouse mode; the add-on switches it to its tablet
# mode, in which it sends 7-byte reports: pen positions injected through QMP arrive as
# messages at the injected places, the tip as the first button and the side switch as
# the second.
#
# The emulated tablet takes injected input only until its next mode request once it
# has sent a report: each request drops its input handler, which it takes back only
# with a report it has to send, so a session after the first gets no input. The pen
# is therefore checked in the boot's first session, the one woken by reports.

B=$(cat /payload/build-dir)
Q=$B/bin/quorvane
DEV=${QP_USB_TABLET_DEV:?no USB tablet in the guest}
S=${QP_USB_TABLET_SYSFS:?}
W=/tmp/qv
mkdir -p $W/config
chmod 1777 $W
printf 'port = usb\n' > $W/config/Tablet_Settings
chmod -R a+rX $W/config
export XDG_CONFIG_HOME=$W/config QUORVANE_CONTROL_SOCKET=$W/control.sock

. /payload/lib.sh
# field NAME: that field of the JSON message on standard input
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p"; }
# message FILE FROM WHAT BUTTONS: the number of the first line after line FROM of FILE
# that is a WHAT message with BUTTONS
message() { grep -n "\"what\":\"$3\",\"when\":[0-9]*,\"buttons\":$4," "$1" | awk -F: -v from="$2" '$1 > from {print $1; exit}'; }
# at FILE LINE X Y: the message on that line is within 0.002 of (X, Y)
at() {
  [ -n "$2" ] || return 1
  m=$(sed -n "$2p" "$1")
  awk -v x="$(echo "$m" | field x)" -v y="$(echo "$m" | field y)" -v wx="$3" -v wy="$4" \
    'BEGIN {dx = x - wx; dy = y - wy; exit !(dx < 0.002 && -dx < 0.002 && dy < 0.002 && -dy < 0.002)}'
}
# pen_checks FILE: what inject-usb.jsonl does, as the messages in FILE tell it
pen_checks() {
  hover=$(grep -n '"what":"B_MOUSE_MOVED"' "$1" | while IFS=: read -r n _; do
    at "$1" "$n" 0.25 0.25 && { echo "$n"; break; }; done)
  check "the pen hovers in at (0.25, 0.25), as injected" [ -n "$hover" ]
  tip=$(message "$1" "${hover:-0}" B_MOUSE_DOWN 1)
  check "the tip goes down at (0.5, 0.25)" at "$1" "$tip" 0.5 0.25
  check "its pressure, a touch, is above the threshold" \
    awk -v p="$(sed -n "${tip:-1}p" "$1" | field be:tablet_pressure)" 'BEGIN {exit !(p > 0.3)}'
  up=$(message "$1" "${tip:-0}" B_MOUSE_UP 0)
  check "and comes up" [ -n "$up" ]
  side=$(message "$1" "${up:-0}" B_MOUSE_DOWN 2)
  check "the side switch is the second button, at (0.75, 0.75)" at "$1" "$side" 0.75 0.75
  check "and is let go" [ -n "$(message "$1" "${side:-0}" B_MOUSE_UP 0)" ]
}
driver_of_interface() { basename "$(readlink "$S:1.0/driver" 2>/dev/null)" 2>/dev/null; }
# The interface can be taken by another program: usbfs-tool claims it for a read.
interface_free() {
  [ -z "$(driver_of_interface)" ] || return 1
  ./usbfs-tool intr "$DEV" 0x81 8 1 200 > /dev/null
  [ $? -ne 1 ]
}

echo "##### the tablet, as tests/usb/fixtures keeps it"
echo "descriptors $(od -An -tx1 -v "$DEV" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')"
for i in 0 1 2 3; do
  echo "string $i $(./usbfs-tool ctrl "$DEV" 0x80 6 $((0x300 + i)) 0x0409 255 - | sed -n 's/^ctrl ok, [0-9]* bytes: //p')"
done

if command -v udevadm > /dev/null; then
  echo "##### the shipped udev rule on the real device"
  mkdir -p /etc/udev/rules.d /run/udev
  cp 70-quorvane-usb.rules /etc/udev/rules.d/
  udevadm test --action=add "$S" > $W/udev.txt 2>&1
  grep -E 'TAGS=|uaccess' $W/udev.txt | sed 's/^/  udev| /'
  check "the udev rule tags the tablet uaccess" grep -q 'TAGS=.*:uaccess:' $W/udev.txt
fi

echo "##### wake = report: the reader waits in its transfer without a bound; the pen on the tablet"
# thread_switches NAME: voluntary context switches of the host's thread NAME
thread_switches() {
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = quorvane ] || continue
    for t in "$p"/task/*; do
      [ "$(cat "$t/comm" 2>/dev/null)" = "$1" ] && sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$t/status"
    done
  done
}
printf 'port = usb\nwake = report\n' > $W/config/Tablet_Settings
timeout 30 "$Q" events --verbose --seconds 8 > $W/r.out 2> $W/r.err &
host=$!
wait_for $W/r.err '^Tablet model:' 100
# Until both threads sleep for good, then a second of the tablet's silence.
last=none
i=0
while [ $i -lt 50 ]; do
  now="$(thread_switches 'Tablet Device') $(thread_switches 'tablet thread')"
  [ "$now" = "$last" ] && break
  last=$now
  usleep 200000
  i=$((i + 1))
done
usleep 1000000
now="$(thread_switches 'Tablet Device') $(thread_switches 'tablet thread')"
echo "  switches of the event thread and the reader| $last, a second later $now"
check "a silent tablet wakes neither thread in a second" [ "$now" = "$last" -a "$last" != " " ]
qp-inject inject-usb.jsonl
wait $host
rc=$?
show host $W/r.err
show events $W/r.out
check "the tablet took its tablet mode: no report of another length" [ -z "$(grep -xE -- '-?[0-9]+' $W/r.err)" ]
pen_checks $W/r.out
check "the host ends by itself with status 0 (was $rc)" [ $rc = 0 ]
printf 'port = usb\n' > $W/config/Tablet_Settings

echo "##### port = usb as a user, the tablet's node granted after it was refused"
chmod 0600 "$DEV"
./runas 1000 timeout 30 "$Q" events --verbose --seconds 6 > $W/a.out 2> $W/a.err &
host=$!
check "the roster meets the node before it is granted" wait_for $W/a.err "^USBKit: Cannot open '$DEV'" 50
chmod 0666 "$DEV"  # what the uaccess tag has logind do for the user at the seat
check "found through the real tree: Found Wacom tablet at $DEV" \
  wait_for $W/a.err "^Found Wacom tablet at $DEV\$" 100
check "Tablet model: Wacom PenPartner" wait_for $W/a.err '^Tablet model: Wacom PenPartner$' 20
wait_for $W/a.err '^Threshold|^Tablet model' 1
model=$(./runas 1000 "$Q" ctl model 2>&1)
echo "  ctl model| $model"
check "the model query answers the product string" [ "$model" = "Wacom PenPartner" ]
check "interface 0 is claimed through usbfs while the host runs" [ "$(driver_of_interface)" = usbfs ]
wait $host
rc=$?
show host $W/a.err
check "the host stops by itself and ends with status 0 (was $rc)" [ $rc = 0 ]
check "after the host, the tablet's interface is free again" interface_free

if [ -x "$B/bench/usb_stop" ]; then
  echo "##### bench/usb_stop: Tablet::Stop on this tablet, idle"
  "$B/bench/usb_stop" --rounds 20 2>&1 | sed 's/^/  bench| /'
fi

echo "##### the tablet pulled out while the host reads it"
timeout 30 "$Q" events --verbose --seconds 6 > $W/u.out 2> $W/u.err &
host=$!
wait_for $W/u.err '^Tablet model:' 100
# Detection opened every node, the root hubs too, and took none from its driver.
hubs_kept=0
for h in /sys/bus/usb/devices/usb*; do
  [ "$(basename "$(readlink "$h/${h##*usb}-0:1.0/driver")")" = hub ] || hubs_kept=1
done
check "the root hubs keep the kernel's hub driver" [ $hubs_kept = 0 ]
usleep 500000  # the reader waits on the tablet
qp-inject unplug.jsonl
i=0
while [ -e "$DEV" ] && [ $i -lt 50 ]; do usleep 100000; i=$((i + 1)); done
check "the tablet is gone from /dev/bus/usb" [ ! -e "$DEV" ]
wait $host
rc=$?
show host $W/u.err
check "a transfer on the unplugged tablet fails (-1)" grep -qx -- '-1' $W/u.err
check "the host ends by itself with status 0 (was $rc)" [ $rc = 0 ]

echo "##### no tablet: port = usb as a user who may open no node"
nodes=$(ls /dev/bus/usb/*/* | wc -l)
./runas 1000 timeout 30 "$Q" events --verbose --seconds 3 > $W/n.out 2> $W/n.err
rc=$?
show host $W/n.err
check "no tablet: status 2 (was $rc)" [ $rc = 2 ]
check "No tablet at this port, or tablet switched off..." \
  grep -qx 'No tablet at this port, or tablet switched off...' $W/n.err
check "one line for each of the $nodes unopenable nodes" \
  [ "$(grep -c "^USBKit: Cannot open '/dev/bus/usb/" $W/n.err)" = "$nodes" ]
grep -vE "^(USBKit: Cannot open '/dev/bus/usb/[0-9]+/[0-9]+'|Threshold set to .*|Checking for Tablet at usb|No tablet at this port, or tablet switched off\.\.\.|quorvane: no tablet found on usb)$" \
  $W/n.err > $W/noise.txt
show noise $W/noise.txt
check "and no other line" [ ! -s $W/noise.txt ]

echo
echo "USB: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
