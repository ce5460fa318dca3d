#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. The host, its add-on,
# the USB-serial modules and evdev and uinput for quorvane run.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}
. "$src/tests/guest/kernel-modules.sh"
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
