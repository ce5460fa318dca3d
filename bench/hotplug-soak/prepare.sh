#!/bin/bash
# Host side, before the guest is packed: prepare.sh STAGE_DIR. What the guest hot-plug
# test stages (the host, its add-on, the modules, the helpers built from *.c) serves
# the soak too.
set -euo pipefail
exec "${QUORVANE_SRC:?QUORVANE_SRC names the source tree}/tests/guest/hotplug/prepare.sh" "$@"
