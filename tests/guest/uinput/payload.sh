#!/bin/sh
# The virtual tablet against a real kernel. First quorvane run, as a user given
# /dev/uinput by the shipped udev rule, on QEMU's serial tablet (/dev/ttyS1), read back
# with evtest and libinput while pen motion is injected; QEMU's serial tablet reports no
# tip or button of its own. Then quorvane run on a simulated USB tablet, for the tip and
# its pressure, the puck's wheel, and a tablet pulled out while the tip is held. Between
# them, the first motion again under rotation = 180 and an area. Last, quorvane run
# --usb on QEMU's USB tablet, for libinput's view of a real USB tablet's pen moving and
# its tip going down.
. /payload/env.sh  # Q: the quorvane binary
. /payload/lib.sh
as_pen() { su -s /bin/sh pen -c "$1"; }
now() { adjtimex | awk '/tv_sec/ {s = $2} /tv_usec/ {u = $2} END {printf "%d.%06d", s, u}'; }
# line of the first evtest line after line $1 that matches $2 (empty when none)
line_after() { awk -v from="$1" -v re="$2" 'NR > from && $0 ~ re {print NR; exit}' /tmp/evtest.txt; }
stamp() { sed -n "$1s/^Event: time \([0-9.]*\),.*/\1/p" /tmp/evtest.txt; }
node_of() { sed -n 's#^quorvane: virtual tablet ".*" at \(/dev/input/event[0-9]*\)$#\1#p' "$1"; }
pen_is_out() { evtest --query "$node" EV_KEY BTN_TOOL_PEN; }
# outs_not_made FRAMES LOG: libinput's proximity-outs at no frame of evdev's that takes
# a tool out, the clocks matched at the first proximity-in
outs_not_made() {
  awk 'FNR == NR {if (/BTN_TOOL_[A-Z]*=1/ && first == "") first = $1; if (/BTN_TOOL_[A-Z]*=0/) outs[++n] = $1; next}
    /TABLET_TOOL_PROXIMITY/ {for (i = 1; i <= NF; i++) if ($i ~ /^\+[0-9.]+s$/) t = substr($i, 2) + 0
      if (/proximity-in/ && lfirst == "") lfirst = t; if (/proximity-out/) louts[++m] = t}
    END {off = first - lfirst
      for (i = 1; i <= m; i++) {made = 0; for (j = 1; j <= n; j++) {d = louts[i] + off - outs[j]; if (d < 0.005 && d > -0.005) made = 1}
        if (!made) {bad++; printf "%.3f ", louts[i]}}
      print bad + 0}' "$1" "$2"
}
# forced_outs FILE: libinput's proximity-outs that came 40 to 200 ms after the tool's
# last event: those it forces when a device falls silent, which a pen that only moves
# did not make (it leaves after half a second of silence).
forced_outs() {
  awk '/TABLET_TOOL_/ {t = -1; for (i = 1; i <= NF; i++) if ($i ~ /^\+[0-9.]+s$/) t = substr($i, 2) + 0
    if (t < 0) next
    if (/proximity-out/ && seen && t - last >= 0.04 && t - last < 0.2) n++
    last = t; seen = 1} END {print n + 0}' "$1"
}

for m in $(grep '\.ko$' /payload/bins.txt); do insmod "$m" || { echo "FAIL: insmod $m"; exit 1; }; done

# A user of the group input, and one of no group.
echo 'pen:x:1000:1000::/tmp/pen:/bin/sh' >> /etc/passwd
echo 'other:x:1001:1001::/tmp:/bin/sh' >> /etc/passwd
printf 'pen:x:1000:\nother:x:1001:\ninput:x:104:pen\ndialout:x:20:pen\n' >> /etc/group
mkdir -p /tmp/pen/.config
echo "port = $QP_TABLET_TTY" > /tmp/pen/.config/Tablet_Settings
chown -R pen:pen /tmp/pen

# udev, so the device nodes get their groups and libinput finds the device's
# properties. The shipped rule arrives while it runs, as the package installs it, and
# the package's postinst has udev take it up.
mount -t tmpfs tmpfs /run
mkdir -p /run/udev /etc/udev/rules.d
ln -s /bin/udevadm /tmp/systemd-udevd
/tmp/systemd-udevd --daemon 2>/tmp/udevd.err
udevadm trigger --action=add
udevadm settle -t 10
check "without the rule /dev/uinput is not the group's" \
  eval '[ "$(stat -c %G:%a /dev/uinput)" != input:660 ]'
cp /payload/70-quorvane-uinput.rules /etc/udev/rules.d/
cp /payload/libwacom/*.tablet /usr/share/libwacom/  # the package's entries
cp /payload/50-quorvane.quirks /usr/share/libinput/  # and libinput's quirk
sh /payload/quorvane.postinst configure >/tmp/postinst.out 2>&1
rc=$?
udevadm settle -t 10
check "the postinst succeeds (exit $rc: $(cat /tmp/postinst.out))" eval '[ $rc = 0 ]'
check "after it the shipped rule gives /dev/uinput to the group input, and to the seat's user" \
  eval '[ "$(stat -c %G:%a /dev/uinput)" = input:660 ] && udevadm info /dev/uinput | grep -q "TAGS=.*:uaccess:"'

su -s /bin/sh other -c "$Q run" >/tmp/other.out 2>&1
rc=$?
check "a user without access is told so (exit $rc: $(cat /tmp/other.out))" \
  eval '[ $rc = 4 ] && grep -q "^quorvane: /dev/uinput is not writable for this user" /tmp/other.out'

as_pen "$Q run --verbose" >/tmp/run.out 2>/tmp/run.err &
supid=$!
if ! wait_for /tmp/run.err "virtual tablet" 200; then
  fail "quorvane run made the virtual tablet"; show run.err /tmp/run.err; exit 1
fi
qpid=$(pidof quorvane)  # su waits for it as a child of its own
node=$(node_of /tmp/run.err)
check "quorvane run names the device node ($node)" eval '[ -c "$node" ]'
udevadm settle -t 10
check "udev takes it for a tablet" eval 'udevadm info "$node" | grep -q "ID_INPUT_TABLET=1"'

evtest "$node" >/tmp/evtest.txt 2>&1 &
evpid=$!
libinput debug-events --device "$node" >/tmp/debug.txt 2>&1 &
lipid=$!
wait_for /tmp/evtest.txt "^Testing" 100 || fail "evtest started"
wait_for /tmp/debug.txt "DEVICE_ADDED" 100 || fail "libinput debug-events started"
pen_is_in() { ! pen_is_out; }
# QEMU's serial tablet keeps its pen in range from its first packet: the tablet says the
# pen is in, and it stays in for as long as the tablet says so.
wait_until 100 pen_is_in || fail "the pen came in with the tablet's first packet"

echo "== motion, then a still hover"
# write() calls of all the host's threads so far: uinput takes a batch of events a call
writes() {
  total=0
  for t in /proc/$qpid/task/*; do
    n=$(sed -n 's/^syscw:[[:space:]]*//p' "$t/io" 2>/dev/null)
    total=$((total + ${n:-0}))
  done
  echo $total
}
mark=$(wc -l < /tmp/evtest.txt)
written=$(writes)
qp-inject inject.jsonl
wait_until 100 eval '[ -n "$(line_after $mark "\(ABS_X\)")" ]'
# the stamp of the last position line after the mark
last_move() { awk -v a="$mark" 'NR > a && /EV_ABS/ {t = $3} END {sub(/,$/, "", t); print t}' /tmp/evtest.txt; }
# The motion's last line is at 0.5 s: then a hover held still for a second and more.
wait_until 100 eval 'awk -v a="$(last_move)" -v b="$(now)" "BEGIN {exit !(a != \"\" && b - a >= 1.2)}"'
still=$(awk -v a="$(last_move)" -v b="$(now)" 'BEGIN {printf "%.1f", b - a}')
frames=$(awk -v a="$mark" 'NR > a && /SYN_REPORT/' /tmp/evtest.txt | wc -l)
echo "  the host's write() calls: $(($(writes) - written)) for $frames evdev frames of the motion"
check "a pen hovering still for ${still} s stays in proximity" \
  eval 'pen_is_in && [ -z "$(line_after $mark "BTN_TOOL_PEN.*value 0")" ]'
check "libinput keeps the pen in: no proximity-out it forced ($(forced_outs /tmp/debug.txt))" \
  eval '[ "$(forced_outs /tmp/debug.txt)" = 0 ] && ! grep -q "proximity-out" /tmp/debug.txt'
x=$(awk -v a="$mark" 'NR > a && /\(ABS_X\)/ {v = $NF} END {print v}' /tmp/evtest.txt)
y=$(awk -v a="$mark" 'NR > a && /\(ABS_Y\)/ {v = $NF} END {print v}' /tmp/evtest.txt)
libinput list-devices >/tmp/list.txt 2>&1
libwacom-list-local-devices >/tmp/libwacom.txt 2>&1
libinput quirks list "$node" >/tmp/quirks.txt 2>&1
model=$(as_pen "$Q ctl model" 2>&1)

echo "== motion, then the end"
mark=$(wc -l < /tmp/evtest.txt)
qp-inject inject-again.jsonl
wait_until 100 eval '[ -n "$(line_after $mark "\(ABS_X\)")" ]'
signalled=$(now)
kill -TERM "$qpid"
wait "$supid"
rc=$?
wait_until 50 eval '! grep -qs Quorvane /sys/class/input/*/name'
kill "$evpid" "$lipid" 2>/dev/null
wait "$evpid" "$lipid" 2>/dev/null
out2=$(line_after "$mark" "BTN_TOOL_PEN.*value 0")
x2=$(awk -v a="$mark" 'NR > a && /\(ABS_X\)/ {v = $NF} END {print v}' /tmp/evtest.txt)
y2=$(awk -v a="$mark" 'NR > a && /\(ABS_Y\)/ {v = $NF} END {print v}' /tmp/evtest.txt)
check "the pen was taken out in the last frame, after the signal, and only then" \
  eval '[ -n "$out2" ] && awk -v a="$(stamp "$out2")" -v b="$signalled" "BEGIN {exit !(a >= b)}"'

echo "== the device, as evtest read it"
axis() {  # axis NAME: "Min=.. Max=.. Resolution=.." of that axis
  awk -v want="($1)" '/Event code/ {on = index($0, want) > 0; next}
    /^Properties|^Testing/ {on = 0} on && /Min|Max|Resolution/ {printf "%s=%s ", $1, $2}' /tmp/evtest.txt
}
check "its name carries the model" eval 'grep -q "^Input device name: \"Quorvane CT-0045R V1.3-5\"" /tmp/evtest.txt'
check "its ids: USB, Wacom, the PenPartner's virtual product, of no real tablet" \
  eval 'grep -q "^Input device ID: bus 0x3 vendor 0x56a product 0xff03" /tmp/evtest.txt'
check "it is a pointer, not a screen" \
  eval 'grep -q "Property type 0 (INPUT_PROP_POINTER)" /tmp/evtest.txt && ! grep -q "INPUT_PROP_DIRECT" /tmp/evtest.txt'
# max_of AXIS [FILE]: the axis's maximum as evtest read it
max_of() { awk -v want="($1)" '/Event code/ {on = index($0, want) > 0; next} on && /Max/ {print $2; exit}' "${2:-/tmp/evtest.txt}"; }
# The tablet's range, as the add-on logged it; its real size is a PenPartner's, 4 in wide.
set -- $(sed -n 's/^Max Coords: (\([0-9.]*\), \([0-9.]*\))$/\1 \2/p' /tmp/run.err | tail -n 1)
range_x=${1:-0} range_y=${2:-0}
MX=$(max_of ABS_X) MY=$(max_of ABS_Y)
# aspect_is FILE X Y: the device evtest read in FILE has the aspect X:Y within 1 %
aspect_is() {
  awk -v a="$(max_of ABS_X "$1")" -v b="$(max_of ABS_Y "$1")" -v x="$2" -v y="$3" \
    'BEGIN {r = (a / b) / (x / y); exit !(b > 0 && r > 0.99 && r < 1.01)}'
}
check "ABS_X at 100 units/mm over a PenPartner's 4 in, 0..10160 ($(axis ABS_X))" \
  eval '[ "$(axis ABS_X)" = "Min=0 Max=10160 Resolution=100 " ]'
check "ABS_Y at 100 units/mm, the aspect the range's ($range_x x $range_y) within 1 % ($(axis ABS_Y))" \
  eval 'axis ABS_Y | grep -q "^Min=0 Max=[0-9]* Resolution=100 $" &&
    awk -v a="$MX" -v b="$MY" -v x="$range_x" -v y="$range_y" "BEGIN {r = (a / b) / (x / y); exit !(y > 0 && r > 0.99 && r < 1.01)}"'
check "ABS_PRESSURE 0..2047 ($(axis ABS_PRESSURE))" eval '[ "$(axis ABS_PRESSURE)" = "Min=0 Max=2047 " ]'
check "ABS_TILT_X, _Y -64..63 at 57 units/rad" \
  eval '[ "$(axis ABS_TILT_X)" = "Min=-64 Max=63 Resolution=57 " ] && [ "$(axis ABS_TILT_Y)" = "$(axis ABS_TILT_X)" ]'
for key in BTN_TOOL_PEN BTN_TOOL_RUBBER BTN_TOOL_MOUSE BTN_TOUCH BTN_STYLUS BTN_STYLUS2 BTN_LEFT; do
  check "it has $key" eval 'grep -q "Event code [0-9]* ($key)" /tmp/evtest.txt'
done
check "it has REL_WHEEL and REL_WHEEL_HI_RES" \
  eval 'grep -q "(REL_WHEEL)" /tmp/evtest.txt && grep -q "(REL_WHEEL_HI_RES)" /tmp/evtest.txt'

echo "== where the motion landed"
# QEMU's tablet sends x * 0.1537, y * 0.1152 of its 0..32767 input; the add-on
# normalises by the range the tablet reports.
set -- $(sed -n 's/^Max Coords: (\([0-9.]*\), \([0-9.]*\))$/\1 \2/p' /tmp/run.err | tail -n 1)
if [ -z "${1:-}" ] || [ "$1" = 0.000000 ] || [ "$2" = 0.000000 ]; then
  echo "skip: the place ($x, $y): the tablet reported no coordinate range, so positions are not normalised"
else
  want_x=$(awk -v m="$1" -v w="$MX" 'BEGIN {printf "%d", int(16384 * 0.1537) / m * w}')
  want_y=$(awk -v m="$2" -v h="$MY" 'BEGIN {printf "%d", int(8192 * 0.1152) / m * h}')
  near() { awk -v a="$1" -v b="$2" 'BEGIN {d = a - b; exit !(d <= 40 && -d <= 40)}'; }
  check "evdev: the motion ends at ($x, $y), near ($want_x, $want_y)" eval 'near "$x" "$want_x" && near "$y" "$want_y"'
fi

echo "== libinput"
# libinput smooths the axes and holds a still hover's last step back until the next
# event: where the pen leaves, it says where evdev has it.
mm=$(awk -v x="$x2" -v y="$y2" 'BEGIN {printf "%.2f/%.2f", x / 100, y / 100}')
check "libinput puts the pen where evdev does: $mm mm as it leaves" \
  eval 'grep "proximity-out" /tmp/debug.txt | tr -d "*" | grep -qF "$mm"'
size=$(awk -v w="$MX" -v h="$MY" 'BEGIN {printf "%.0fx%.0fmm", w / 100, h / 100}')
check "libinput list-devices sees a tablet of its real size, $size" \
  eval 'S="$size" awk "/^Device:.*Quorvane CT-0045R V1.3-5$/ {on = 1} /^\$/ {on = 0} on && /^Size:/ && index(\$0, ENVIRON[\"S\"]) {s = 1} on && /^Capabilities:.*tablet/ {c = 1} END {exit !(s && c)}" /tmp/list.txt'
check "libwacom-list-local-devices lists the virtual tablet with its entry" \
  eval 'grep -q "Quorvane PenPartner Tablet" /tmp/libwacom.txt'
check "libinput's quirk turns its smoothing off ($(cat /tmp/quirks.txt))" grep -qx "AttrTabletSmoothing=0" /tmp/quirks.txt
check "libinput offers left-handed, as the entry says it is reversible" \
  eval 'awk "/^Device:.*Quorvane CT-0045R V1.3-5$/ {on = 1} /^\$/ {on = 0} on && /^Left-handed:/ && !/n\/a/ {f = 1} END {exit !f}" /tmp/list.txt'
check "libinput debug-events: the pen came in" eval 'grep -q "TABLET_TOOL_PROXIMITY.*pen.*proximity-in" /tmp/debug.txt'
check "libinput debug-events: and went out, at the end" eval 'grep -q "TABLET_TOOL_PROXIMITY.*proximity-out" /tmp/debug.txt'

echo "== quorvane run"
check "ctl reaches it ($model)" eval 'echo "$model" | grep -q "CT-0045R"'
check "it ends with 0 on SIGTERM (got $rc)" eval '[ "$rc" = 0 ]'
check "it printed nothing on standard output" eval '[ ! -s /tmp/run.out ]'
check "the device is gone" eval '! grep -qs Quorvane /sys/class/input/*/name'

echo "== rotation 180 and an area"
# The same motion again, under rotation = 180 and an area of the user's: it must land
# where the first run's place goes turned half round and taken over the area. The
# area's right edge is left of that place, which is held there; its top is half way
# down to it.
current() {  # current AXIS: the axis's value now (the kernel drops repeats, so the last one said)
  awk -v want="($1)" '/Event code/ {head = index($0, want) > 0; next}
    head && /Value/ {v = $2; head = 0} index($0, want ", value ") {v = $NF} END {print v}' /tmp/evtest3.txt
}
if [ -n "${want_x:-}" ] && [ -n "$x" ] && [ -n "$y" ]; then
  set -- $(awk -v x="$x" -v y="$y" -v w="$MX" -v h="$MY" 'BEGIN {u = 1 - x / w; v = 1 - y / h
    printf "%.4f %.4f", u / 2, v / 2}')
  right=$1 top=$2
  mkdir -p /tmp/pen/rot
  printf 'port = %s\nrotation = 180\narea = 0 %s %s 1\n' "$QP_TABLET_TTY" "$top" "$right" \
    > /tmp/pen/rot/Tablet_Settings
  chown -R pen:pen /tmp/pen
  as_pen "XDG_CONFIG_HOME=/tmp/pen/rot $Q run --verbose" >/tmp/run3.out 2>/tmp/run3.err &
  supid=$!
  if wait_for /tmp/run3.err "virtual tablet" 200; then
    qpid=$(pidof quorvane)
    node=$(node_of /tmp/run3.err)
    evtest "$node" >/tmp/evtest3.txt 2>&1 &
    evpid=$!
    wait_for /tmp/evtest3.txt "^Testing" 100 || fail "evtest started"
    wait_until 100 pen_is_in || fail "the pen came in with the tablet's first packet"
    got=$(as_pen "XDG_CONFIG_HOME=/tmp/pen/rot $Q ctl get rotation" 2>&1)
    want_y3=$(awk -v y="$y" -v t="$top" -v h="$MY" 'BEGIN {printf "%d", ((1 - y / h) - t) / (1 - t) * h}')
    # Within 1 % of the height: the area's scale (more than two) magnifies the tablet's
    # steps of two units.
    near() { awk -v a="$1" -v b="$2" -v h="$MY" 'BEGIN {d = a - b; exit !(d <= h / 100 && -d <= h / 100)}'; }
    qp-inject inject.jsonl
    # The motion ends where the first run's did, turned and over the area.
    wait_until 100 eval 'near "$(current ABS_Y)" "$want_y3" && [ "$(current ABS_X)" = "$MX" ]'
    x3=$(current ABS_X) y3=$(current ABS_Y)
    check "ctl reads the rotation back ($got)" eval '[ "$got" = 180 ]'
    check "evdev: turned half round, the motion is held at the area's right edge (ABS_X $x3, want $MX)" \
      eval '[ "$x3" = "$MX" ]'
    check "evdev: and lands over the area's height (ABS_Y $y3, near $want_y3)" eval 'near "$y3" "$want_y3"'
    kill -TERM "$qpid"
    wait "$supid"
    rc=$?
    check "run ends with 0 on SIGTERM (got $rc)" eval '[ "$rc" = 0 ]'
    kill "$evpid" 2>/dev/null
    wait "$evpid" 2>/dev/null
  else
    fail "quorvane run made the virtual tablet under rotation 180"
  fi
else
  echo "skip: rotation and area: the first run's place is not known"
fi

echo "== a simulated USB tablet"
# Its device root is a private one, which the add-on and /dev/uinput resolve under.
sim=/tmp/pen/sim
mkdir -p "$sim/dev" /tmp/pen/usb
ln -s /dev/uinput "$sim/dev/uinput"
# Turned a quarter: the virtual tablet is portrait.
printf 'port = usb\nrotation = 90\n' > /tmp/pen/usb/Tablet_Settings
chown -R pen:pen /tmp/pen
# libinput's udev backend sees the device from the moment it is made.
libinput debug-events >/tmp/debug2.txt 2>&1 &
lipid=$!
wait_for /tmp/debug2.txt "DEVICE_ADDED" 100 || fail "libinput debug-events started"
as_pen "QUORVANE_DEV_ROOT=$sim XDG_CONFIG_HOME=/tmp/pen/usb $Q run --verbose --sim-usb /payload/usb-tablet.script" \
  >/tmp/run2.out 2>/tmp/run2.err &
supid=$!
if wait_for /tmp/run2.err "virtual tablet" 200; then
  qpid=$(pidof quorvane)
  node=$(node_of /tmp/run2.err)
  evtest "$node" >/tmp/evtest.txt 2>&1 &
  evpid=$!
  # The script holds the tip (its second press) when the tablet is pulled out: the
  # add-on releases it, tip up with no pressure, and the pen goes out, in that frame
  # or a later one.
  released() {  # after the script's fourth touch, its last
    awk '/\(BTN_TOUCH\), value 1/ {n++; r = f = 0}
      /SYN_REPORT/ {if (n >= 4) {if (t && p) r = 1; if (r && o) f = 1}; t = p = o = 0; next}
      /\(BTN_TOUCH\), value 0/ {t = 1} /\(ABS_PRESSURE\), value 0/ {p = 1}
      /\(BTN_TOOL_PEN\), value 0/ {o = 1} END {exit !f}' /tmp/evtest.txt
  }
  wait_until 200 released
  check "the tablet pulled out with the tip down: released, then out" released
  kill -TERM "$qpid"
  wait "$supid"
  rc=$?
  check "run then ends with 0 on SIGTERM (got $rc)" eval '[ "$rc" = 0 ]'
  kill "$evpid" 2>/dev/null
  wait "$evpid" 2>/dev/null

  echo "== the simulated tablet, as evdev has it"
  ev=/tmp/evtest.txt
  check "turned a quarter, its 10206 x 7422 range stands portrait ($(max_of ABS_X) x $(max_of ABS_Y))" \
    aspect_is "$ev" 7422 10206
  # frames NUMBERED: each frame on one line, "TIME CODE=VALUE ...", in order
  awk '/^Event: time/ {t = $3; sub(/,$/, "", t)}
    /SYN_REPORT/ {if (f != "") print t f; f = ""; next}
    /^Event: time.*code/ {c = $0; sub(/.*code [0-9]* \(/, "", c); sub(/\), value /, "=", c); f = f " " c}' \
    "$ev" > /tmp/frames.txt
  check "BTN_TOUCH opens every frame that has it" \
    eval '! grep -E "^[0-9.]+ .+ BTN_TOUCH=" /tmp/frames.txt'
  check "the tip went down at a new place: BTN_TOUCH, then the position, in one frame" \
    eval 'grep -qE "^[0-9.]+ BTN_TOUCH=1 ABS_[XY]=" /tmp/frames.txt'
  # The pen leaves (the "away" reports), then the eraser hovers 300 ms and touches: the
  # eraser from its first frame, no pen in between, and no BTN_STYLUS2 while it is in
  # or before it.
  check "the eraser that hovers 300 ms: BTN_TOOL_RUBBER from its first frame, touching, no BTN_STYLUS2" \
    eval 'awk "/BTN_TOOL_RUBBER=1/ {r = 1; if (pen) bad = 1} /BTN_TOOL_PEN=0/ && !r {pen = 0}
      /BTN_TOOL_PEN=1/ && !r {pen = 1} /BTN_STYLUS2=1/ && !gone {bad = 1} r && /BTN_TOUCH=1/ {t = 1}
      /BTN_TOOL_RUBBER=0/ {gone = 1} END {exit !(r && t && gone && !bad)}" /tmp/frames.txt'
  # The real press of button 4 came in the report that stepped the pen aside: it
  # reaches evdev in that report's own frame.
  check "the pen's button 4 pressed while it hovers: BTN_STYLUS2 in its report's frame" \
    eval 'grep -qE "^[0-9.]+ (.* )?BTN_STYLUS2=1( .*)? ABS_[XY]=|^[0-9.]+ (.* )?ABS_[XY]=.* BTN_STYLUS2=1" /tmp/frames.txt'
  check "and it is released" eval 'grep -q "BTN_STYLUS2=0" /tmp/frames.txt'
  # Held 200 ms, then the tablet says the pen has left: released and out with the
  # report that says so, in one frame.
  check "button 2 held as the pen leaves: released and out in the frame of the report that says so" \
    eval 'grep -qE "^[0-9.]+ (.* )?BTN_STYLUS=0 (.* )?BTN_TOOL_PEN=0" /tmp/frames.txt'
  check "every wheel notch is REL_WHEEL with 120 hi-res units in its frame, both ways" \
    eval 'grep -q "REL_WHEEL_HI_RES=-120 REL_WHEEL=-1" /tmp/frames.txt && grep -q "REL_WHEEL_HI_RES=360 REL_WHEEL=3" /tmp/frames.txt &&
     awk "{for (i = 2; i <= NF; i++) if (\$i ~ /^REL_WHEEL_HI_RES=/ && (substr(\$i, 18) + 0) % 120 != 0) bad = 1} END {exit bad}" /tmp/frames.txt'
else
  fail "quorvane run made the virtual tablet of the simulated USB tablet"
fi
wait_for /tmp/debug2.txt "DEVICE_REMOVED.*Quorvane" 50
kill "$lipid" 2>/dev/null
ev=$(sed -n 's/^-\(event[0-9]*\) *DEVICE_ADDED *Quorvane.* cap:T .*/\1/p' /tmp/debug2.txt | tail -n 1)
grep "^.$ev " /tmp/debug2.txt >/tmp/usb.txt
check "its name is the USB tablet's" eval 'grep -q "DEVICE_ADDED *Quorvane USB Pen Tablet " /tmp/usb.txt'
check "libinput: the pen hovers in at the middle of a turned 127 x 92.4 mm, 46.18/63.50 mm" \
  eval 'awk "/pen .*proximity-in/ {split(\$4, p, \"/\"); gsub(/\\*/, \"\", p[1]); gsub(/\\*/, \"\", p[2]);
     if (p[1] > 46.0 && p[1] < 46.4 && p[2] > 63.4 && p[2] < 63.6) f = 1} END {exit !f}" /tmp/usb.txt'
check "libinput: the tip goes down with pressure, and up" \
  eval 'grep -q "TABLET_TOOL_TIP.*pressure: 0\.[1-9][0-9]*\*\{0,1\} down" /tmp/usb.txt && grep -q "TABLET_TOOL_TIP.* up" /tmp/usb.txt'
check "libinput: the puck comes in and turns its wheel a click down" \
  eval 'grep -q "mouse .*proximity-in" /tmp/usb.txt && grep -q "TABLET_TOOL_AXIS.*wheel: 15.00\*\{0,1\} (1)" /tmp/usb.txt'
# The add-on's last move (pressure 0 after the release) may bring the pen in once more
# before the host sees the node gone: what counts is that it ends up, and out.
check "libinput: three notches back in one report scroll three back" eval 'grep -q "TABLET_TOOL_AXIS.*wheel: -45.00\*\{0,1\} (-3)" /tmp/usb.txt'
notmade=$(outs_not_made /tmp/frames.txt /tmp/usb.txt)
check "libinput: every proximity-out is one the pen made (not made: $notmade)" eval '[ "$notmade" = 0 ]'
# The first hover's 400 reports repeat one another: the add-on's reader takes them
# without waking anything, and they carry the keep-alive. Its pen is in from the first
# to the report that says it left, 4 s, and nothing took it out between (libinput
# would, 50 ms after the device's last frame).
hover=$(awk '/pen .*proximity-/ {for (i = 1; i <= NF; i++) if ($i ~ /^\+[0-9.]+s$/) t = substr($i, 2) + 0
    if (/proximity-in/) in_at = t; else if (t - in_at > longest) longest = t - in_at}
  END {printf "%.2f", longest}' /tmp/usb.txt)
check "libinput: a pen hovering perfectly still for 4 s stays in until it leaves (in for $hover s)" \
  eval 'awk -v s="$hover" "BEGIN {exit !(s >= 3.9)}"'
check "libinput: the eraser came in" eval 'grep -q "eraser .*proximity-in" /tmp/usb.txt'
check "libinput: the pen pulled out with the tip down: tip up, out" \
  eval 'grep "TABLET_TOOL_TIP" /tmp/usb.txt | tail -n 1 | grep -q " up" &&
   grep "pen .*proximity-" /tmp/usb.txt | tail -n 1 | grep -q "proximity-out"'

echo "== a recording replayed into the virtual tablet"
"$Q" demo --record /tmp/demo.rec >/dev/null 2>&1
"$Q" replay /tmp/demo.rec --to-desktop --verbose >/tmp/replay.out 2>/tmp/replay.err &
rpid=$!
if wait_for /tmp/replay.err "virtual tablet" 200; then
  rnode=$(node_of /tmp/replay.err)
  evtest "$rnode" >/tmp/evtest4.txt 2>&1 &
  epid=$!
  wait "$rpid"
  rc=$?
  kill "$epid" 2>/dev/null
  check "replay --to-desktop ends with status 0 (was $rc)" eval '[ $rc = 0 ]'
  check "the replayed presses reach the virtual tablet" eval 'grep -q "(BTN_TOUCH), value 1" /tmp/evtest4.txt'
  check "its Graphire's 1020 x 742 range is the virtual tablet's aspect" aspect_is /tmp/evtest4.txt 1020 742
  check "and so do the moves" eval 'grep -q "(ABS_X), value" /tmp/evtest4.txt'
else
  fail "replay --to-desktop made the virtual tablet"
  show replay.err /tmp/replay.err
fi

echo "== QEMU's USB tablet"
# What the uaccess tag of the shipped USB rule has logind do for the seat's user.
chmod 0666 "$QP_USB_TABLET_DEV"
libinput debug-events >/tmp/debug4.txt 2>&1 &
lipid=$!
wait_for /tmp/debug4.txt "DEVICE_ADDED" 100 || fail "libinput debug-events started"
as_pen "$Q run --usb --verbose" >/tmp/run4.out 2>/tmp/run4.err &
supid=$!
if wait_for /tmp/run4.err "virtual tablet" 200; then
  qpid=$(pidof quorvane)
  qp-inject inject-usb.jsonl
  wait_for /tmp/debug4.txt "TABLET_TOOL_TIP.* up" 100
  qp-inject inject-usb-eraser.jsonl
  wait_for /tmp/debug4.txt "eraser .*proximity-in" 100
  kill -TERM "$qpid"
  wait "$supid"
  rc=$?
  check "run --usb ends with 0 on SIGTERM (got $rc)" [ "$rc" = 0 ]
else
  fail "quorvane run --usb made the virtual tablet of QEMU's USB tablet"
fi
wait_for /tmp/debug4.txt "DEVICE_REMOVED.*Quorvane" 50
kill "$lipid" 2>/dev/null
ev=$(sed -n 's/^-\(event[0-9]*\) *DEVICE_ADDED *Quorvane.* cap:T .*/\1/p' /tmp/debug4.txt | tail -n 1)
grep "^.$ev " /tmp/debug4.txt >/tmp/qemu-usb.txt
# at_mm EVENT X Y: a line of that event (a regular expression) lies within 0.3 mm of
# X/Y mm; the expression goes through the environment, where awk leaves it as it is
at_mm() {
  E="$1" awk -v x="$2" -v y="$3" '$0 ~ ENVIRON["E"] {for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.*]+\/[0-9.*]+$/) {
      split($i, p, "/"); gsub(/\*/, "", p[1]); gsub(/\*/, "", p[2]);
      if (p[1] - x < 0.3 && x - p[1] < 0.3 && p[2] - y < 0.3 && y - p[2] < 0.3) f = 1}} END {exit !f}' /tmp/qemu-usb.txt
}
check "its name is the USB tablet's" grep -q "DEVICE_ADDED *Quorvane Wacom PenPartner " /tmp/qemu-usb.txt
check "libinput: the pen is in from the tablet's first report, before the tip goes down" \
  eval 'awk "/pen .*proximity-in/ && !t {i = 1} /TABLET_TOOL_TIP/ {t = 1} END {exit !i}" /tmp/qemu-usb.txt'
# libinput smooths the axes, so the move shows on its way there.
check "libinput: the tool moves" grep -q TABLET_TOOL_AXIS /tmp/qemu-usb.txt
check "libinput: and reaches the middle: 50.80/19.05 mm" at_mm "TABLET_TOOL_" 50.80 19.05
check "libinput: its eraser end arrives as the eraser" grep -q "eraser .*proximity-in" /tmp/qemu-usb.txt
check "libinput: its tip goes down there, with pressure" \
  at_mm "TABLET_TOOL_TIP.*pressure: 0[.][1-9][0-9]*[*]? down" 50.80 19.05

if [ "$FAIL" -gt 0 ]; then
  for f in run.err evtest.txt debug.txt list.txt libwacom.txt quirks.txt udevd.err run3.err evtest3.txt run2.err debug2.txt frames.txt run4.err debug4.txt; do
    show "$f" "/tmp/$f"
  done
fi
echo "uinput: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
