#!/bin/sh
# The hot-plug soak in the guest (bench/hotplug-soak/run.sh): each phase starts a host,
# has host.sh play a random schedule of pulls and returns through QMP, samples every
# 0.1 s whether the device's node is there, whether the host still holds a removed
# node and how often detection found the tablet so far, and then checks each window.
B=$(cat /payload/build-dir)
Q=$B/bin/quorvane
W=/tmp/qv
mkdir -p $W/config
export XDG_CONFIG_HOME=$W/config QUORVANE_CONTROL_SOCKET=$W/control.sock
. /payload/lib.sh
for m in $(grep '\.ko$' /payload/bins.txt); do insmod "$m"; done
counts=$(sed -n 's/.*qp\.soak=\([0-9]*\),\([0-9]*\).*/\1 \2/p' /proc/cmdline)
set -- $counts
serial=${1:-100} usb=${2:-50}
now() { cut -d' ' -f1 /proc/uptime; }

usb_present() { grep -qs 056a /sys/bus/usb/devices/*/idVendor; }
serial_present() { [ -e /dev/ttyUSB0 ]; }

# phase NAME COMMAND PORT KIND ID DRIVER TARGET CYCLES FOUND
phase() {
  phase_name=$1 cmd=$2 port=$3 kind=$4 id=$5 driver=$6 target=$7 cycles=$8 found=$9
  echo "##### $phase_name: $cycles cycles"
  printf 'port = %s\n' "$port" > $W/config/Tablet_Settings
  rm -f $W/out $W/err $W/samples
  : > $W/err
  wait=--wait
  [ $cmd = run ] && wait=  # run always waits
  "$Q" $cmd $wait --verbose > $W/out 2> $W/err &
  h=$!
  if ! wait_until 300 grep -qE "$found" $W/err; then
    fail "$phase_name: the tablet is found at the start"
    kill $h; wait $h; return
  fi
  # Counted once the first message went out: the sinks' own threads start with it.
  settled=$W/out
  [ $cmd = run ] && settled=$W/err
  first='"what"'
  [ $cmd = run ] && first='^quorvane: virtual tablet'
  # (QEMU's USB tablet in its mouse mode may send none for a while: then not waited for.)
  wait_until 150 grep -q "$first" $settled || true
  tasks0=$(ls /proc/$h/task | wc -l)
  fds0=$(ls /proc/$h/fd | wc -l)
  seed=$(date +%s)
  plan=$(awk -v n="$cycles" -v seed="$seed" 'BEGIN { srand(seed)
    for (i = 0; i < 2 * n; i++) printf " %.1f", 0.2 + rand() * 4.8 }')
  total=$(echo $plan | awk '{ s = 0; for (i = 1; i <= NF; i++) s += $i; print int(s) + 1 }')
  echo "  seed $seed, $total s"
  (
    while :; do
      p=0; "${kind}_present" && p=1
      d=0; ls -l /proc/$h/fd 2>/dev/null | grep -q '(deleted)' && d=1
      echo "$(now) $p $d $(grep -cE "$found" $W/err)"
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
  check "$phase_name: the host ends with status 0 at SIGTERM (was $rc)" [ $rc = 0 ]
  check "$phase_name: threads end where they began ($tasks0, then $tasks1)" [ "$tasks0" = "$tasks1" ]
  check "$phase_name: descriptors end where they began ($fds0, then $fds1)" [ "$fds0" = "$fds1" ]
  # Windows from the samples: runs of presence, and of absence.
  awk -v msgs="$( [ $cmd = events ] && echo 1 || echo 0 )" -v out=$W/out '
    {
      t = $1; p = $2; d = $3
      if ($4 > finds) { took[++nt] = t; finds = $4 }
      if (p != last) { if (last != "") { ws[++nw] = start; we[nw] = t; wp[nw] = last }; start = t; last = p }
      if (!p && t - start > 1.0 && d) held[start] = 1
    }
    END {
      while ((getline m < out) > 0) {
        w = m; sub(/.*"when":/, "", w); sub(/,.*/, "", w); when[++nm] = w / 1e6
      }
      long = 0; back = 0; withmsgs = 0; worst = 0; pulls = 0; h = 0
      for (i = 1; i <= nw; i++) {
        if (!wp[i]) { pulls++; if (ws[i] in held) h++; continue }
        if (we[i] - ws[i] < 3.5) continue
        long++
        first = -1
        for (j = 1; j <= nt; j++) if (took[j] >= ws[i] && took[j] <= we[i]) { first = took[j]; break }
        if (first >= 0) { back++; if (first - ws[i] > worst) worst = first - ws[i] }
        else printf "  not taken in the window %.1f-%.1f\n", ws[i], we[i]
        if (msgs) {
          got = 0
          for (j = 1; j <= nm; j++) if (when[j] >= ws[i] && when[j] <= we[i]) { got = 1; break }
          if (got) withmsgs++; else printf "  no message in the window %.1f-%.1f\n", ws[i], we[i]
        }
      }
      printf "  %d samples, %d windows; %d pulls; %d windows of 3.5 s or more, %d taken again (the slowest %.2f s after its node)", NR, nw, pulls, long, back, worst
      if (msgs) printf ", %d with messages", withmsgs
      printf "; %d pulls after which a removed node was still held a second later\n", h
      exit !(back == long && (!msgs || withmsgs == long) && h == 0)
    }' $W/samples
  judged=$?
  check "$phase_name: every window of 3.5 s or more takes the tablet again, and no dead node stays held" [ $judged = 0 ]
  [ $judged = 0 ] || { show host $W/err | tail -n 80; awk '{ print "  sample| " $0 }' $W/samples | tail -n 400; }
}

half=$((serial / 2))
uhalf=$((usb / 2))
found_serial='Max Coords'
found_usb='Tablet model: '
phase "adapter under events" events /dev/ttyUSB0 serial A usb-serial serial $half "$found_serial"
phase "adapter under run" run /dev/ttyUSB0 serial A usb-serial serial $((serial - half)) "$found_serial"
phase "USB tablet under events" events usb usb wacom usb-wacom-tablet usb $uhalf "$found_usb"
phase "USB tablet under run" run usb usb wacom usb-wacom-tablet usb $((usb - uhalf)) "$found_usb"
echo SOAK-END
echo
echo "soak: $PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
