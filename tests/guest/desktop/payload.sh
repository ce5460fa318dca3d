#!/bin/sh
# The desktop's own settings against a real kernel: quorvane run on a simulated USB
# tablet, read back with evtest from the virtual tablet, keyboard and mouse. First in
# absolute mode with an output, the aspect kept, a shortcut on the side switch and an
# eraser curve; then in relative mode.
. /payload/env.sh  # Q: the quorvane binary
. /payload/lib.sh

for m in $(grep '\.ko$' /payload/bins.txt); do insmod "$m" || { echo "FAIL: insmod $m"; exit 1; }; done
mkdir -p /tmp/sim/dev /tmp/abs /tmp/rel
ln -s /dev/uinput /tmp/sim/dev/uinput

# node_of LOG WHAT: the node the host named for its virtual WHAT
node_of() { sed -n "s#^quorvane: virtual $2 \".*\" at \(/dev/input/event[0-9]*\)\$#\1#p" "$1"; }
# frames EVTEST: each frame on one line, "CODE=VALUE ...", in order
frames() {
  awk '/SYN_REPORT/ {if (f != "") print f; f = ""; next}
    /^Event: time.*code/ {c = $0; sub(/.*code [0-9]* \(/, "", c); sub(/\), value /, "=", c); f = f (f == "" ? "" : " ") c}' "$1"
}
# maximum EVTEST AXIS: the axis's maximum as evtest's header gives it
maximum() { awk -v a="($2)" 'index($0, a) {m = 1; next} m && /Max/ {print $2; exit}' "$1"; }
# start NAME SCRIPT DEVICES...: quorvane run on the script, evtest on each device named
start() {
  name=$1 script=$2
  shift 2
  rm -f /tmp/$name.out /tmp/$name.err
  QUORVANE_DEV_ROOT=/tmp/sim XDG_CONFIG_HOME=/tmp/$name $Q run --verbose --sim-usb "/payload/$script" \
    >/tmp/$name.out 2>/tmp/$name.err &
  for device in "$@"; do
    if ! wait_for /tmp/$name.err "virtual $device " 200; then
      fail "$name: quorvane run made the virtual $device"; show err /tmp/$name.err; return 1
    fi
    rm -f /tmp/$name-$device.txt
    evtest "$(node_of /tmp/$name.err "$device")" >/tmp/$name-$device.txt 2>&1 &
    wait_for /tmp/$name-$device.txt "^Testing" 100 || fail "$name: evtest started on the $device"
  done
}
stop() {
  kill -TERM "$(pidof quorvane)" 2>/dev/null
  wait_until 50 eval '! pidof quorvane >/dev/null'
  killall evtest 2>/dev/null
  wait 2>/dev/null
}

echo "== absolute: an output, the aspect kept, a shortcut, the eraser's curve"
cat > /tmp/abs/Tablet_Settings <<'END'
port = usb
output = 0.5 0 1 1
keep aspect = yes
output size = 1920 1080
button2 shortcut = ctrl+z
eraser pressure curve = 1 0 1 0
END
if start abs absolute.script tablet keyboard; then
  # The script's last step is an eraser leaving: wait for the rubber to go out.
  wait_until 300 grep -q "BTN_TOOL_RUBBER), value 0" /tmp/abs-tablet.txt
  got=$($Q ctl get output 2>&1; $Q ctl get button2-shortcut 2>&1; $Q ctl get keep-aspect 2>&1)
  stop
  frames /tmp/abs-tablet.txt > /tmp/abs-frames.txt
  frames /tmp/abs-keyboard.txt > /tmp/abs-keys.txt
  xmax=$(maximum /tmp/abs-tablet.txt ABS_X)
  x=$(sed -n 's/.*ABS_X=\([0-9]*\).*/\1/p' /tmp/abs-frames.txt | head -n 1)
  # where the pen hovered before the side switch: the last ABS_Y before it, or the
  # axis's first value when no frame changed it
  y=$(awk -v y="$(awk '/(ABS_Y)/ {m = 1; next} m && /Value/ {print $2; exit}' /tmp/abs-tablet.txt)" \
    '/KEY_|BTN_TOUCH=1/ {exit} {for (i = 1; i <= NF; i++) if ($i ~ /^ABS_Y=/) y = substr($i, 7)} END {print y}' \
    /tmp/abs-frames.txt)
  check "ctl get reads the settings back ($(echo $got))" \
    eval '[ "$(echo $got)" = "0.5 0 1 1 ctrl+z yes" ]'
  check "output 0.5 0 1 1: the tablet's left edge is half the range (ABS_X $x of $xmax)" \
    eval '[ -n "$x" ] && awk -v x="$x" -v m="$xmax" "BEGIN {d = x - m / 2; exit !(d < m / 100 && -d < m / 100)}"'
  ymax=$(maximum /tmp/abs-tablet.txt ABS_Y)
  check "the USB tablet's virtual tablet has its range's aspect, 10206 x 7422 ($xmax x $ymax)" \
    eval 'awk -v a="$xmax" -v b="$ymax" "BEGIN {r = a / b / (10206 / 7422); exit !(b > 0 && r > 0.99 && r < 1.01)}"'
  check "keep aspect on 16:9 trims the tenth at the top away (ABS_Y $y)" eval '[ "$y" = 0 ]'
  [ "$y" = 0 ] || { show frames /tmp/abs-frames.txt | head -20; show err /tmp/abs.err; }
  check "the side switch gives ctrl and z down, then up, on the keyboard" \
    eval 'grep -q "KEY_LEFTCTRL=1 KEY_Z=1" /tmp/abs-keys.txt && grep -q "KEY_Z=0 KEY_LEFTCTRL=0" /tmp/abs-keys.txt'
  check "and no BTN_STYLUS on the tablet" eval '! grep -q "BTN_STYLUS=" /tmp/abs-frames.txt'
  tip=$(awk '/BTN_TOOL_RUBBER=1/ {exit} {for (i = 1; i <= NF; i++) if ($i ~ /^ABS_PRESSURE=/) {v = substr($i, 14) + 0; if (v > m) m = v}} END {print m + 0}' /tmp/abs-frames.txt)
  eraser=$(awk '/BTN_TOOL_RUBBER=1/ {r = 1} r {for (i = 1; i <= NF; i++) if ($i ~ /^ABS_PRESSURE=/) {v = substr($i, 14) + 0; if (v > m) m = v}} END {print m + 0}' /tmp/abs-frames.txt)
  check "the eraser's own curve: the same press gives less ($eraser) than the tip's ($tip)" \
    eval '[ "$eraser" -gt 0 ] && [ "$eraser" -lt $((tip / 2)) ]'
fi

echo "== relative: the pen as a mouse"
printf 'port = usb\nmode = relative\n' > /tmp/rel/Tablet_Settings
if start rel relative.script mouse; then
  # the second release: the pen came back far to the left and was lifted again
  wait_until 300 eval '[ "$(grep -c "BTN_LEFT), value 0" /tmp/rel-mouse.txt)" -ge 2 ]'
  stop
  frames /tmp/rel-mouse.txt > /tmp/rel-frames.txt
  dx=$(awk '{for (i = 1; i <= NF; i++) if ($i ~ /^REL_X=/) s += substr($i, 7)} END {print s + 0}' /tmp/rel-frames.txt)
  # 1000 of 10206 units right on a tablet 127 mm wide: 12.4 mm, 124 counts; had the
  # pen's return 2000 units to the left moved it, the sum would be below 0.
  check "mode relative: the stroke right moves the pointer right, the return nothing (REL_X $dx)" \
    eval '[ "$dx" -gt 100 ] && [ "$dx" -lt 150 ]'
  [ "$dx" -gt 100 ] || { show frames /tmp/rel-frames.txt; show err /tmp/rel.err; }
  check "the tip is the mouse's left button" \
    eval 'grep -q "BTN_LEFT=1" /tmp/rel-frames.txt && grep -q "BTN_LEFT=0" /tmp/rel-frames.txt'
  check "and the tablet sends nothing" eval '! grep -q "BTN_TOOL_PEN), value 1" /tmp/rel.err'
fi

echo "== the rotation turned mid-run: the virtual tablet made anew, portrait"
mkdir -p /tmp/turn
printf 'port = usb\n' > /tmp/turn/Tablet_Settings
if start turn rotate.script tablet; then
  wait_until 100 grep -q "ABS_X), value" /tmp/turn-tablet.txt  # the pen is in and moving
  $Q ctl rotation 90 >/dev/null 2>&1 || fail "ctl rotation 90"
  if wait_until 100 eval '[ "$(grep -c "virtual tablet " /tmp/turn.err)" -ge 2 ]'; then
    new=$(node_of /tmp/turn.err tablet | tail -n 1)
    evtest "$new" >/tmp/turn-new.txt 2>&1 &
    wait_for /tmp/turn-new.txt "^Testing" 100 || fail "evtest started on the new tablet"
    # The pen came back in with a report that came before evtest; two moves after it,
    # down the tablet as it now lies (the pen sweeps along the tablet's x).
    wait_until 100 eval '[ "$(grep -c "(ABS_Y), value" /tmp/turn-new.txt)" -ge 2 ]'
  else
    fail "ctl rotation 90 made the virtual tablet anew"; show err /tmp/turn.err
  fi
  stop
  ox=$(maximum /tmp/turn-tablet.txt ABS_X) oy=$(maximum /tmp/turn-tablet.txt ABS_Y)
  nx=$(maximum /tmp/turn-new.txt ABS_X) ny=$(maximum /tmp/turn-new.txt ABS_Y)
  # The 8-byte USB tablet's range, 10206 x 7422, turned.
  check "at 90 the new virtual tablet is portrait, the range's aspect turned ($ox x $oy, then $nx x $ny)" \
    eval 'awk -v a="$nx" -v b="$ny" -v c="$ox" -v d="$oy" "BEGIN {r = b / a / (10206 / 7422); exit !(a > 0 && c > d && r > 0.99 && r < 1.01 && a == d && b == c)}"'
  check "the old one saw the pen leave before it went" grep -q "(BTN_TOOL_PEN), value 0" /tmp/turn-tablet.txt
  frames /tmp/turn-new.txt > /tmp/turn-frames.txt
  moves=$(grep -c "ABS_Y=" /tmp/turn-frames.txt)
  check "the pen still moves on the new one ($moves moves)" eval '[ "$moves" -ge 2 ]'
  [ "$moves" -ge 2 ] || { show new /tmp/turn-new.txt | tail -20; show err /tmp/turn.err; }
fi

echo "== the real size: every serial family's aspect, at rotation 0 and 90"
# The demo's Graphire recording, its first records only (detection and the first
# packets), made into each family's by its identification; replayed into the virtual
# tablet, whose axes evtest reads. A UD that answers no range takes the UD-1212's.
"$Q" demo --record /tmp/demo.rec >/dev/null 2>&1
# It ends 1.5 s in, which leaves evtest the time to open the device before it goes.
{ head -n 60 /tmp/demo.rec; echo "1.500000 end"; } > /tmp/head.rec
# aspect MODEL FAMILY RANGE_X RANGE_Y ROTATION
aspect() {
  sed -e "s/^family Graphire/family $2/" -e "s/^range 1020 742/range $3 $4/" \
    -e "s/^model ~#ET-0405-C V1.1-2/model ~#$1/" -e "s/\"~#ET-0405-C V1.1-2\\\\r\"/\"~#$1\\\\r\"/" \
    -e "s/^setting rotation 0/setting rotation $5/" /tmp/head.rec > /tmp/family.rec
  rm -f /tmp/family.err /tmp/family.txt  # the last case's must not be read for this one's
  "$Q" replay /tmp/family.rec --to-desktop --verbose >/dev/null 2>/tmp/family.err &
  rpid=$!
  if ! wait_for /tmp/family.err "virtual tablet " 200; then
    fail "$1: replay --to-desktop made the virtual tablet"; show err /tmp/family.err; return
  fi
  evtest "$(node_of /tmp/family.err tablet)" >/tmp/family.txt 2>&1 &
  wait_for /tmp/family.txt "^Testing" 100
  wait "$rpid"
  killall evtest 2>/dev/null
  wait 2>/dev/null
  mx=$(maximum /tmp/family.txt ABS_X) my=$(maximum /tmp/family.txt ABS_Y)
  want=$(awk -v x="$3" -v y="$4" -v r="$5" 'BEGIN {print (r == 90 ? y / x : x / y)}')
  check "$1 at $5: ABS_X $mx by ABS_Y $my has the range's aspect $want within 1 %" \
    eval 'awk -v a="$mx" -v b="$my" -v w="$want" "BEGIN {exit !(b > 0 && a / b / w > 0.99 && a / b / w < 1.01)}"'
  grep -q "Tablet model: ~#$1" /tmp/family.err || fail "$1: detected as itself"
}
for rotation in 0 90; do
  aspect "UD-1212-R00 V1.1-4" UD 15240 15240 $rotation
  aspect "UD-1218-R00 V1.1-4" UD 15240 15240 $rotation
  aspect "KT-0405-R00 V1.1-0" KT 10206 7422 $rotation
  aspect "ET-0405-C V1.1-2" Graphire 1020 742 $rotation
  aspect "CT-0405-R V4.2-3" PenPartner 5040 3780 $rotation
done

echo "desktop: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
