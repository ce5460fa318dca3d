#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. Lists in bins.txt the
# host and its add-on, and the kernel's USB-serial modules (usbserial, then ftdi_sio)
# and evdev and uinput for quorvane run; builds the payload's helpers (each *.c: here
# one that makes terminals). The hot-plug soak (bench/hotplug-soak) stages the same.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}
. "$src/tests/guest/kernel-modules.sh"
cc=$(command -v cc || command -v gcc || command -v clang) || { echo "prepare: no C compiler" >&2; exit 1; }
for c in "$stage"/*.c; do
  "$cc" -O2 -Wall -Wextra -o "${c%.c}" "$c"
done
{
  echo "$build/bin/quorvane"
  echo "$build/bin/TabletDevice.so"
  module usbserial
  module ftdi_sio
  module evdev
  module uinput
} > "$stage/bins.txt"
echo "$build" > "$stage/build-dir"
cp "$src/tests/guest/lib.sh" "$stage/"
