#!/bin/sh
# list, record and replay against a real kernel, in the guest (tools/guest-test tools):
# the serial tablet on a real UART (/dev/ttyS1, QEMU's wctablet) and the USB tablet's
# real usbfs node, recorded through the host's taps and played back through the
# simulators.
#
# The wctablet answers no range query and sends one packet per injected event, ten a
# second: slow enough that every packet meets a pass of the event loop, so the replay
# must give the very same messages. The USB tablet, switched to its tablet mode,
# sends a 7-byte report for each injected change (it stalls SET_PROTOCOL); the replay
# must give the same messages for them too. It is recorded in the boot's first USB
# session: only that one gets injected input (tests/guest/usb/payload.sh says why).

B=$(cat /payload/build-dir)
Q=$B/bin/quorvane
DEV=${QP_USB_TABLET_DEV:?no USB tablet in the guest}
S=${QP_USB_TABLET_SYSFS:?}
W=/tmp/qv
mkdir -p $W/config
export XDG_CONFIG_HOME=$W/config QUORVANE_CONTROL_SOCKET=$W/control.sock

. /payload/lib.sh
# The messages without their times, and without a last one that only says the pen left
# where it was: the device's stop may or may not make a pass that says so, as it meets
# the event thread, in the recorded run as in the replay.
said() {
  sed 's/"when":[0-9]*,//' "$1" | awk '
    function place(line) { sub(/"be:tablet_pressure":[^,]*,/, "", line); return line }
    NR > 1 { print held }
    { previous = held; held = $0 }
    END {
      if (NR > 1 && held ~ /"buttons":0,/ && held ~ /"be:tablet_pressure":0,/ &&
          place(held) == place(previous)) exit
      if (NR > 0) print held
    }'
}
same_messages() { [ -s "$1" ] && [ "$(said "$1")" = "$(said "$2")" ]; }
interface_free() {
  [ -z "$(basename "$(readlink "$S:1.0/driver" 2>/dev/null)" 2>/dev/null)" ] || return 1
  ./usbfs-tool intr "$DEV" 0x81 8 1 200 > /dev/null
  [ $? -ne 1 ]
}

echo "##### list"
"$Q" list > $W/list.txt 2> $W/list.err
show list $W/list.txt
check "list: /dev/ttyS1 opens" grep -qE '^  /dev/ttyS1 +can open$' $W/list.txt
check "list: the USB tablet, taken by this driver" \
  grep -qE "^  $DEV +056a:0000  \"Wacom PenPartner\"  tablet: taken by this driver$" $W/list.txt
check "list: the root hubs, as hubs" \
  [ "$(grep -cE '^  /dev/bus/usb/[0-9]+/001 +1d6b:000[23]  ".*"  hub$' $W/list.txt)" = 2 ]

echo "##### record the USB tablet through its usbfs node"
timeout 30 "$Q" record $W/u.rec --usb --verbose --seconds 3 > $W/u.out 2> $W/u.err &
host=$!
wait_for $W/u.err '^Tablet model' 50
qp-inject inject-usb.jsonl
wait $host
rc=$?
show record $W/u.err
show file $W/u.rec
show events $W/u.out
check "record ends with status 0 (was $rc)" [ $rc = 0 ]
check "the device descriptor as the kernel has it" grep -qE \
  '^[0-9.]+ device 12 01 10 01 00 00 00 08 6a 05 00 00 10 42 01 02 03 01$' $W/u.rec
check "the product string" grep -qE '^[0-9.]+ string 2 34 22 03 57 00 ' $W/u.rec
check "the configuration made active, the tablet mode taken, the stalled request" \
  sh -c "grep -qE ' configure 0 ok$' $W/u.rec && grep -qE ' control 0x21 0x09 770 0 2 ok$' $W/u.rec &&
    grep -qE ' control 0x21 0x0b 1 0 0 stall$' $W/u.rec"
check "the header names the first USB tablet's form" grep -qx 'family USB-PenPartner' $W/u.rec
check "the injected reports, 7 bytes each, report ID 2" \
  [ "$(grep -cE '^[0-9.]+ report 0 0 02( [0-9a-f]{2}){6}$' $W/u.rec)" -ge 4 ]
check "the tip went down and up while recording" \
  sh -c "grep -q '\"what\":\"B_MOUSE_DOWN\"' $W/u.out && grep -q '\"what\":\"B_MOUSE_UP\"' $W/u.out"
check "the recording ends complete" sh -c "tail -n 1 $W/u.rec | grep -qE '^[0-9.]+ end$'"
check "after the recording, the tablet's interface is free again" interface_free

echo "##### replay it"
timeout 30 "$Q" replay $W/u.rec --verbose > $W/v.out 2> $W/v.err
rc=$?
show replay $W/v.err
show events $W/v.out
check "replay ends with status 0 (was $rc)" [ $rc = 0 ]
check "the played device is the recorded one" grep -qx 'Tablet model: Wacom PenPartner' $W/v.err
check "the reports come through as they were, 7 bytes" [ -z "$(grep -xE -- '-?[0-9]+' $W/v.err)" ]
check "replay gives the very messages of the recording's run" same_messages $W/u.out $W/v.out

# After the USB tablet's recording: probing switches the tablet to its tablet mode too,
# and the emulated tablet takes injected input only in the boot's first session
# (tests/guest/usb/payload.sh).
echo "##### list --probe --json: the USB tablet's model and range, through usbfs"
"$Q" list --probe --json > $W/probe.json 2> $W/probe.err
show list $W/probe.json
check "list --probe --json: the USB tablet answers detection as the first USB tablet, 5040 x 3780" \
  grep -qE "\"node\":\"$DEV\",\"opens\":true,\"vendor\":\"056a\",\"product\":\"0000\",\"name\":\"Wacom PenPartner\",\"hub\":false,\"tablet\":true,\"found\":\\{\"family\":\"USB-PenPartner\",\"model\":\"Wacom PenPartner\",\"range\":\\[5040,3780\\]\\}" $W/probe.json
check "after probing, the tablet's interface is free again" interface_free

echo "##### record the serial tablet on a real UART"
timeout 30 "$Q" record $W/s.rec --port /dev/ttyS1 --verbose --seconds 3 > $W/s.out 2> $W/s.err &
host=$!
wait_for $W/s.err '^Max Coords' 50
qp-inject serial.jsonl
wait $host
rc=$?
show record $W/s.err
show file $W/s.rec
check "record ends with status 0 (was $rc)" [ $rc = 0 ]
check "the header names the family found" grep -qx 'family PenPartner' $W/s.rec
check "the identification is recorded as the tablet sent it" \
  grep -qE '^[0-9.]+ tablet "~#CT-0045R,V1.3-5,"$' $W/s.rec
check "the packets are recorded, one a record" \
  [ "$(grep -cE '^[0-9.]+ tablet [ae]0( [0-9a-f]{2}){6}$' $W/s.rec)" -ge 8 ]
check "the tablet was told to stop, through the tap" grep -qE '^[0-9.]+ host "SP\\r"$' $W/s.rec
check "the recording ends complete" sh -c "tail -n 1 $W/s.rec | grep -qE '^[0-9.]+ end$'"

echo "##### replay it"
timeout 30 "$Q" replay $W/s.rec > $W/r.out 2> $W/r.err
rc=$?
show replay $W/r.err
check "replay ends with status 0 (was $rc)" [ $rc = 0 ]
check "replay gives the very messages of the recording's run" same_messages $W/s.out $W/r.out

echo
echo "tools: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
