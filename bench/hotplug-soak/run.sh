#!/bin/bash
# The hot-plug soak, run by hand (its figures are in HACKING.md):
#   bench/hotplug-soak/run.sh [BUILD_DIR] [SERIAL_CYCLES] [USB_CYCLES] [MODES]
# In the QEMU guest, QEMU's USB-serial adapter with the serial tablet behind it is
# pulled out and put back SERIAL_CYCLES times (100), half under `quorvane events`, half
# under `quorvane run`, and QEMU's USB tablet USB_CYCLES times (50), likewise, each
# plugged and each unplugged for a random 0.2-5 s, through QMP as a hand would, while
# the pen moves all along (MODES "events" or "run" alone plays every cycle under that
# one). A window is timed from the node's appearance, which the guest kernel's
# enumeration delays most of a second after the return under TCG, to its going. Checks
# that every window plugged at least 3.5 s brings the tablet back and its messages
# (under run, the virtual tablet's frames), that nothing holds a dead line after a
# pull, and that the host's threads and descriptors end where they began; prints each
# such window's times (its node, its take, its first message or frame) and the
# figures. Takes about 15 minutes under TCG.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
export QUORVANE_BUILD=$build QUORVANE_SRC=$(pwd)
export SOAK_SERIAL=${2:-100} SOAK_USB=${3:-50} SOAK_MODES=${4:-events+run}
# The cycles average 2.6 s plugged and as much unplugged.
export QP_TIMEOUT=$(( (SOAK_SERIAL + SOAK_USB) * 7 + 120 ))
export QP_SERIAL_TABLET=0 QP_APPEND="qp.soak=$SOAK_SERIAL,$SOAK_USB,$SOAK_MODES"
# SOAK_SEED=N plays the schedules a run printed ("seed N") again.
[ -n "${SOAK_SEED:-}" ] && QP_APPEND+=" qp.soakseed=$SOAK_SEED"
# A folder of its own: the harness keeps only the newest 20 runs of its folder, and
# guest tests run meanwhile would prune this one's while it plays.
export QP_OUT=${QP_OUT:-/tmp/quorvane-hotplug-soak}
exec tools/qemu-peer/run-guest.sh bench/hotplug-soak -- \
  -chardev wctablet,id=T -device usb-serial,chardev=T,id=A
