#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. Lists in bins.txt what
# the guest needs from $QUORVANE_BUILD (the host and its add-on) and builds the
# harness's usbfs client, which tells whether the tablet's interface is free.
set -euo pipefail
stage=$1
build=${QUORVANE_BUILD:?QUORVANE_BUILD names the build directory}
src=${QUORVANE_SRC:?QUORVANE_SRC names the source tree}
cc=$(command -v cc || command -v gcc || command -v clang) || { echo "prepare: no C compiler" >&2; exit 1; }
"$cc" -O2 -Wall -Wextra -o "$stage/usbfs-tool" "$src/tools/qemu-peer/selftest/usbfs-tool.c"
printf '%s\n' "$build/bin/quorvane" "$build/bin/TabletDevice.so" > "$stage/bins.txt"
echo "$build" > "$stage/build-dir"
cp "$src/tests/guest/lib.sh" "$stage/"
cp "$src/tests/guest/usb/inject-usb.jsonl" "$stage/"  # the pen on QEMU's USB tablet
