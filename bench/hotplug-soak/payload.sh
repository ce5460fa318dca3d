#!/bin/sh
# The hot-plug soak in the guest (bench/hotplug-soak/run.sh): each phase starts a host,
# has host.sh play a random schedule of pulls and returns through QMP, samples every
# 0.1 s whether the device's node is there, whether the host still holds a removed
# node and how often detection found the tablet so far, and then checks each window
# (judge.awk). The host's standard error is stamped line by line with the time it came,
# the kernel's log gives when each node appeared, and under `run` evstamp reads the
# virtual tablet's frames: each window says when its node came, when its take began
# and ended, and when its first message or frame came, so a miss says whose it is.
. /payload/lib.sh
host_env
counts=$(sed -n 's/.*qp\.soak=\([0-9]*\),\([0-9]*\),\([a-z+]*\).*/\1 \2 \3/p' /proc/cmdline)
set -- $counts
serial=${1:-100} usb=${2:-50} modes=$(echo "${3:-events+run}" | tr + ' ')

usb_present() { grep -qs 056a /sys/bus/usb/devices/*/idVendor; }
serial_present() { [ -e /dev/ttyUSB0 ]; }
# stamp: each line of standard input with the time it came before it
stamp() { while IFS= read -r line; do read -r up rest < /proc/uptime; echo "$up $line"; done; }
# kernel_lines SINCE: the kernel's log lines from SINCE on, each after its time as
# /proc/uptime counts it (the marker written now gives the kernel clock's offset)
kernel_lines() {
  echo "soak-mark $(now)" > /dev/kmsg
  dmesg | awk -v since="$1" '
    { t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t); text = $0; sub(/^[^]]*\] /, "", text)
      line[++n] = text; at[n] = t
      if (text ~ /^soak-mark /) { split(text, w, " "); offset = w[2] - t } }
    END { for (i = 1; i <= n; i++) if (at[i] + offset >= since) printf "%.3f %s\n", at[i] + offset, line[i] }'
}

# phase NAME COMMAND PORT KIND ID DRIVER TARGET CYCLES FOUND
phase() {
  phase_name=$1 cmd=$2 port=$3 kind=$4 id=$5 driver=$6 target=$7 cycles=$8 found=$9
  echo "##### $phase_name: $cycles cycles"
  printf 'port = %s\n' "$port" > $W/config/Tablet_Settings
  rm -f $W/out $W/err $W/samples $W/frames $W/err.pipe
  : > $W/err
  : > $W/frames
  began=$(now)
  mkfifo $W/err.pipe
  stamp < $W/err.pipe > $W/err &
  stamper=$!
  wait=--wait
  [ $cmd = run ] && wait=  # run always waits
  "$Q" $cmd $wait --verbose > $W/out 2> $W/err.pipe &
  h=$!
  if ! wait_until 300 grep -qE "$found" $W/err; then
    fail "$phase_name: the tablet is found at the start"
    kill $h; wait $h; wait $stamper
    show host $W/err
    kernel_lines "$began" > $W/kernel
    show kernel $W/kernel | grep -E 'usb|ttyUSB'
    return
  fi
  # Counted once the first message went out: the sinks' own threads start with it.
  settled=$W/out
  [ $cmd = run ] && settled=$W/err
  first='"what"'
  [ $cmd = run ] && first=' quorvane: virtual tablet '
  # (QEMU's USB tablet in its mouse mode may send none for a while: then not waited for.)
  wait_until 150 grep -q "$first" $settled || true
  evstamper=
  if [ $cmd = run ]; then
    node=$(sed -n 's/.* quorvane: virtual tablet ".*" at \(\/dev\/input\/event[0-9]*\)$/\1/p' $W/err | head -n 1)
    if [ -n "$node" ]; then
      /payload/evstamp "$node" > $W/frames &
      evstamper=$!
    else
      fail "$phase_name: the virtual tablet's node is named"
    fi
  fi
  tasks0=$(ls /proc/$h/task | wc -l)
  fds0=$(ls /proc/$h/fd | wc -l)
  # A seed given plays that schedule again; else one of its own (guests started
  # together differ).
  seed=$(sed -n 's/.*qp\.soakseed=\([0-9]*\).*/\1/p' /proc/cmdline)
  [ -n "$seed" ] || seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  plan=$(awk -v n="$cycles" -v seed="$seed" 'BEGIN { srand(seed)
    for (i = 0; i < 2 * n; i++) printf " %.1f", 0.2 + rand() * 4.8 }')
  total=$(echo $plan | awk '{ s = 0; for (i = 1; i <= NF; i++) s += $i; print int(s) + 1 }')
  echo "  seed $seed, $total s"
  (
    # The time first: what a sample sees happened after it (a node made between two
    # samples is after the first's time, and before the second's look).
    while :; do
      t=$(now)
      p=0; "${kind}_present" && p=1
      d=$(ls -l /proc/$h/fd 2>/dev/null | sed -n 's/.* -> \(.*\) (deleted)$/\1/p' | head -n 1)
      echo "$t $p ${d:-0} $(grep -cE "$found" $W/err)"
      usleep 100000
    done
  ) > $W/samples &
  sampler=$!
  played=$(now)
  echo "SOAK-PLAY $kind $id $driver $target$plan"
  sleep $total
  # Put back at the end, it is taken again: then the threads and descriptors are counted.
  back=$(echo $plan | awk -v t="$played" '{ s = t; for (i = 1; i <= NF; i++) s += $i; print s }')
  # the samples say the tablet was found (once more) after the time given
  again() { awk -v t="$back" '$1 < t { n = $4 } $1 >= t && $4 > n { ok = 1 } END { exit !ok }' $W/samples; }
  check "$phase_name: taken again after the last return" wait_until 150 again
  kill $sampler
  # What a take starts and ends (the USB roster's looper, say) may still be ending.
  tasks() { [ "$(ls /proc/$h/task | wc -l)" = "$tasks0" ]; }
  wait_until 50 tasks
  tasks1=$(ls /proc/$h/task | wc -l)
  fds1=$(ls /proc/$h/fd | wc -l)
  kill -TERM $h
  wait $h
  rc=$?
  wait $stamper
  [ -n "$evstamper" ] && { kill $evstamper; wait $evstamper; }
  check "$phase_name: the host ends with status 0 at SIGTERM (was $rc)" [ $rc = 0 ]
  check "$phase_name: threads end where they began ($tasks0, then $tasks1)" [ "$tasks0" = "$tasks1" ]
  check "$phase_name: descriptors end where they began ($fds0, then $fds1)" [ "$fds0" = "$fds1" ]
  kernel_lines "$began" > $W/kernel
  # What brings the pen to the user: under events the messages ("when", µs), under
  # run the virtual tablet's frames that moved the pen.
  if [ $cmd = run ]; then
    cp $W/frames $W/arrivals
  else
    sed -n 's/.*"when":\([0-9]*\).*/\1/p' $W/out | awk '{ printf "%.6f\n", $1 / 1e6 }' > $W/arrivals
  fi
  if [ $kind = usb ]; then
    node_line='New USB device found, idVendor=056a' gone_line='USB disconnect, device number'
  else
    node_line='now attached to ttyUSB' gone_line='now disconnected from ttyUSB'
  fi
  rm -f $W/failed
  awk -f /payload/judge.awk -v failed=$W/failed -v err=$W/err -v kernel=$W/kernel -v arrivals=$W/arrivals \
    -v found="$found" -v node_line="$node_line" -v gone_line="$gone_line" -v what="$( [ $cmd = run ] && echo frames || echo messages )" \
    $W/samples
  judged=$?
  check "$phase_name: every window of 3.5 s or more takes the tablet again and brings $( [ $cmd = run ] && echo frames || echo messages ), and no dead node stays held" [ $judged = 0 ]
  # Around each window or pull that failed: the host's lines, the kernel's, the samples.
  [ -f $W/failed ] && while read -r from to; do
    echo "  around $from-$to:"
    for f in host:err kernel:kernel sample:samples; do
      awk -v a="$from" -v b="$to" '$1 >= a - 3 && $1 <= b + 1' $W/${f#*:} |
        grep -vE '^[0-9.]+ (usb|ftdi_sio) [^ ]+: (New USB device strings|Product|Manufacturer|SerialNumber)' |
        sed "s/^/  ${f%:*}| /"
    done
  done < $W/failed
}

# cycles TOTAL MODE: the mode's share of TOTAL, half each when both are played
cycles() {
  case "$modes" in
    *' '*) [ $2 = run ] && echo $(($1 - $1 / 2)) || echo $(($1 / 2)) ;;
    *) echo $1 ;;
  esac
}
for mode in $modes; do
  n=$(cycles $serial $mode)
  [ $n -gt 0 ] && phase "adapter under $mode" $mode /dev/ttyUSB0 serial A usb-serial serial $n 'Max Coords'
done
for mode in $modes; do
  n=$(cycles $usb $mode)
  [ $n -gt 0 ] && phase "USB tablet under $mode" $mode usb usb wacom usb-wacom-tablet usb $n 'Tablet model: '
done
echo SOAK-END
echo
echo "soak: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
