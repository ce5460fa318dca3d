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
  QUORVANE_DEV_ROOT=/tmp/sim XDG_CONFIG_HOME=/tmp/$name $Q run --verbose --sim-usb "/payload/$script" \
    >/tmp/$name.out 2>/tmp/$name.err &
  for device in "$@"; do
    if ! wait_for /tmp/$name.err "virtual $device " 200; then
      fail "$name: quorvane run made the virtual $device"; show err /tmp/$name.err; return 1
    fi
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

echo "desktop: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
