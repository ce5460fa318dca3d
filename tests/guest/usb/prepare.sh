#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. Lists in bins.txt what
# the guest needs from $QUORVANE_BUILD (the host, its add-on, bench/usb_stop) and udevadm,
# and builds the harness's generic usbfs client and a helper that drops root.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}
cc=$(command -v cc || command -v gcc || command -v clang) || { echo "prepare: no C compiler" >&2; exit 1; }
"$cc" -O2 -Wall -Wextra -o "$stage/usbfs-tool" "$src/tools/qemu-peer/selftest/usbfs-tool.c"
"$cc" -O2 -Wall -Wextra -o "$stage/runas" "$stage/runas.c"
cp "$src/dist/udev/70-quorvane-usb.rules" "$stage/"
{
  echo "$build/bin/quorvane"
  echo "$build/bin/TabletDevice.so"
  [ -x "$build/bench/usb_stop" ] && echo "$build/bench/usb_stop"
  command -v udevadm || true
} > "$stage/bins.txt"
echo "$build" > "$stage/build-dir"
cp "$src/tests/guest/lib.sh" "$stage/"
