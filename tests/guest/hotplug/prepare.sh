#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. Lists in bins.txt the
# host and its add-on, and the kernel's USB-serial modules (usbserial, then ftdi_sio)
# and evdev and uinput for quorvane run.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}
kv=${QP_KERNEL_VERSION:-}
if [ -z "$kv" ]; then
  for k in $(ls -1 /boot/vmlinuz-* | sed 's#^/boot/vmlinuz-##' | sort -V -r); do
    [ -f "/lib/modules/$k/modules.dep" ] && { kv=$k; break; }
  done
fi
module() {
  local found
  found=$(find "/usr/lib/modules/$kv" -name "$1.ko" | head -n 1)
  [ -n "$found" ] || { echo "prepare: no $1.ko for kernel $kv" >&2; exit 1; }
  echo "$found"
}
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
