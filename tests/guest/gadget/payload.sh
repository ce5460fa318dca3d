#!/bin/sh
# The USB report forms against a real kernel, in the guest (tools/guest-test gadget):
# for every form and product ID of the forms' table (cases.txt), and one product that
# no row names, the guest kernel's USB gadget stack (dummy_hcd, the HID function)
# makes a tablet of that product, which the host records through the real
# /dev/bus/usb while the gadget sends the form's reports (reports/FORM). Detection must
# name the row's form and range; the recording must hold each report as it was sent,
# with the note that the form's layout gives it (none for a transfer shorter than a
# whole report); the tip must go down at its place in the row's area and come up,
# and no message may be at a place that no report gave.
#
# The HID function stalls the tablet-mode request, as a tablet already in its tablet
# mode may; the host goes on without it. A write to /dev/hidg0 waits until the host
# took the report before, so the reports arrive one a transfer, in order.

B=$(cat /payload/build-dir)
Q=$B/bin/quorvane
W=/tmp/qv
mkdir -p $W/config
export XDG_CONFIG_HOME=$W/config QUORVANE_CONTROL_SOCKET=$W/control.sock

. /payload/lib.sh
# field NAME: that field of the JSON message on standard input
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p"; }
# at MESSAGE X Y: the JSON message is within 0.002 of (X, Y)
at() {
  [ -n "$1" ] || return 1
  awk -v x="$(echo "$1" | field x)" -v y="$(echo "$1" | field y)" -v wx="$2" -v wy="$3" \
    'BEGIN {dx = x - wx; dy = y - wy; exit !(dx < 0.002 && -dx < 0.002 && dy < 0.002 && -dy < 0.002)}'
}
# sent FILE: each report record of a recording with bytes, then its note or an empty line
sent() {
  awk '/^[0-9.]+ report 0 0( [0-9a-f][0-9a-f])+$/ {
         if (held) print note; sub(/^[0-9.]+ report 0 0 /, ""); print; held = 1; note = ""; next }
       held && /^# / { note = $0 }
       held && !/^# / { print note; held = 0; note = "" }
       END { if (held) print note }' "$1"
}
# expected FORM: the same for what the gadget sends
expected() {
  n=0
  for f in /payload/$1.[0-9][0-9].bin; do
    n=$((n + 1))
    od -An -v -tx1 "$f" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
    echo
    sed -n "${n}p" /payload/$1.notes
  done
}
# only_at FORM MAXX MAXY FILE: every message of FILE is at a place one of the form's
# reports gives (a short report handed over with stale bytes would be elsewhere)
only_at() {
  grep '^# x ' /payload/$1.notes | awk -v mx="$2" -v my="$3" -v f="$4" '
    { px[NR] = $3 / mx; py[NR] = $5 / my }
    END {
      while ((getline m < f) > 0) {
        x = m; sub(/.*"x":/, "", x); sub(/,.*/, "", x)
        y = m; sub(/.*"y":/, "", y); sub(/,.*/, "", y)
        ok = 0
        for (i in px) { dx = x - px[i]; dy = y - py[i]
          if (dx < 0.002 && -dx < 0.002 && dy < 0.002 && -dy < 0.002) ok = 1 }
        if (!ok) { print "  not at a report'"'"'s place: " m; exit 1 }
      }
    }'
}
# took CASE N: the recording of CASE, still under its temporary name, holds N reports
took() {
  for f in $W/.$1.rec.*; do
    [ "$(grep -cE '^[0-9.]+ report 0 0( [0-9a-f][0-9a-f])+$' "$f" 2>/dev/null)" -ge "$2" ] && return 0
  done
  return 1
}
gadget_node() {  # the usbfs node of the gadget of product $1, once it is there
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null):$(cat "$d/idProduct" 2>/dev/null)" = "056a:$1" ] || continue
    node=/dev/bus/usb/$(printf %03d "$(cat "$d/busnum")")/$(printf %03d "$(cat "$d/devnum")")
    [ -e "$node" ] && { echo "$node"; return 0; }
  done
  return 1
}

for m in $(grep '\.ko$' /payload/bins.txt); do
  insmod "$m" || { fail "insmod $m"; exit 1; }
done
mount -t configfs none /sys/kernel/config || { fail "mount configfs"; exit 1; }
G=/sys/kernel/config/usb_gadget/tablet
mkdir $G $G/strings/0x409 $G/configs/c.1 $G/functions/hid.usb0
echo 0x056a > $G/idVendor
echo WACOM > $G/strings/0x409/manufacturer
echo 8 > $G/functions/hid.usb0/report_length
cat /payload/report_desc.bin > $G/functions/hid.usb0/report_desc
ln -s $G/functions/hid.usb0 $G/configs/c.1/
UDC=$(ls /sys/class/udc | head -n 1)
[ -n "$UDC" ] || { fail "a USB device controller (dummy_udc)"; exit 1; }

while read -r form product length maxx maxy <&3; do
  c=$form-$product
  echo "##### $form, product $product: $length-byte reports over $maxx x $maxy"
  echo 0x$product > $G/idProduct
  echo "Gadget Tablet $product" > $G/strings/0x409/product
  echo "$UDC" > $G/UDC
  node=
  wait_until 100 gadget_node $product > /dev/null && node=$(gadget_node $product)
  check "$c: the gadget is plugged in, at ${node:-no node}" [ -n "$node" ]

  timeout 60 "$Q" record $W/$c.rec --usb --verbose --seconds 50 \
    < /dev/null > $W/$c.out 2> $W/$c.err &
  host=$!
  if wait_for $W/$c.err '^Tablet model' 200; then
    for f in /payload/$form.[0-9][0-9].bin; do
      timeout 20 cat "$f" > /dev/hidg0 || fail "$c: the gadget sends $(basename "$f")"
    done
    count=$(ls /payload/$form.[0-9][0-9].bin | wc -l)
    wait_until 200 took $c $count || fail "$c: the host took all $count reports"
  else
    fail "$c: the host finds the tablet"
  fi
  kill -INT $host 2>/dev/null
  wait $host
  rc=$?
  show record $W/$c.err
  show file $W/$c.rec
  show events $W/$c.out
  check "$c: record ends with status 0 (was $rc)" [ $rc = 0 ]
  check "$c: detection names the form and the table's range" \
    sh -c "grep -qx 'family $form' $W/$c.rec && grep -qx 'range $maxx $maxy' $W/$c.rec"
  check "$c: the product string is the gadget's" grep -qx "model Gadget Tablet $product" $W/$c.rec
  sent $W/$c.rec > $W/$c.sent
  expected $form > $W/$c.expected
  check "$c: each report recorded as sent, with the note its layout gives it" \
    cmp -s $W/$c.sent $W/$c.expected || { show sent $W/$c.sent; show expected $W/$c.expected; }

  # The tip's place, from the note of the first report with it down.
  tip=$(grep -m 1 ' buttons 1$' /payload/$form.notes)
  tx=$(echo "$tip" | awk -v m="$maxx" '{print $3 / m}')
  ty=$(echo "$tip" | awk -v m="$maxy" '{print $5 / m}')
  down=$(grep -m 1 '"what":"B_MOUSE_DOWN",.*"buttons":1,' $W/$c.out)
  check "$c: the tip goes down at ($tx, $ty)" at "$down" "$tx" "$ty"
  check "$c: and comes up" grep -q '"what":"B_MOUSE_UP",.*"buttons":0,' $W/$c.out
  check "$c: every message at a place that a report gave" only_at $form $maxx $maxy $W/$c.out

  echo "" > $G/UDC
  wait_until 100 sh -c "[ ! -e $node ]" || fail "$c: the gadget is pulled out"
done 3< /payload/cases.txt

echo
echo "gadget: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ] && [ "$PASS" -gt 0 ]
