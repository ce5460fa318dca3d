#!/bin/bash
# On the host, once the guest is up: plays each schedule the guest prints on its console,
#   SOAK-PLAY KIND ID DRIVER TARGET SECONDS...
# as QMP pulls (device_del) and returns (device_add) of the device ID, the SECONDS
# alternating plugged and unplugged, with the pen moving over the tablet TARGET all
# along (ten moves a second). One QMP connection does it all: QEMU serves one client at
# a time. The guest knows the schedule's length and waits it out; "SOAK-END" ends this.
exec python3 - "$QP_TOOLS/qmp-inject.py" "$QP_QMP_SOCK" "$QP_CONSOLE_LOG" <<'PY'
import importlib.util, sys, time
found = importlib.util.spec_from_file_location("qmp_inject", sys.argv[1])
qi = importlib.util.module_from_spec(found)
found.loader.exec_module(qi)
sock, console = sys.argv[2], sys.argv[3]
q = qi.QMP(sock)
router = qi.Router(q, lambda text, verbose_only=False: None)

def say(text):
    print("%.3f %s" % (time.monotonic(), text), flush=True)

def move(i):
    router.ensure()
    x = 4000 + (i % 10) * 2000
    try:
        q.cmd("input-send-event", {"events": [
            {"type": "abs", "data": {"axis": "x", "value": x}},
            {"type": "abs", "data": {"axis": "y", "value": 12000}}]})
    except qi.QMPError:
        pass

def sleep_moving(seconds, state):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        move(state[0])
        state[0] += 1
        time.sleep(min(0.1, max(0.0, end - time.monotonic())))

played = 0
while True:
    with open(console, errors="replace") as f:
        lines = [l.strip() for l in f if l.startswith("SOAK-")]
    plays = [l for l in lines if l.startswith("SOAK-PLAY ")]
    if len(plays) <= played:
        if any(l.startswith("SOAK-END") for l in lines):
            break
        time.sleep(0.2)
        continue
    words = plays[played].split()
    played += 1
    kind, dev, driver, target = words[1:5]
    seconds = [float(w) for w in words[5:]]
    router.set(target)
    say("playing %s: %d cycles" % (kind, len(seconds) // 2))
    args = {"driver": driver, "id": dev}
    if driver == "usb-serial":
        args["chardev"] = "T"
    state = [0]
    for n, s in enumerate(seconds):
        sleep_moving(s, state)
        if n % 2 == 0:
            try:
                q.cmd("device_del", {"id": dev})
                say("%s out" % dev)
            except qi.QMPError as e:
                say("%s out refused: %s" % (dev, e))
        else:
            # device_del ends once the guest has let go of the device: until then its
            # id is taken, and the return is tried again.
            for attempt in range(100):
                try:
                    q.cmd("device_add", args)
                    say("%s in (attempt %d)" % (dev, attempt + 1))
                    break
                except qi.QMPError:
                    time.sleep(0.05)
            else:
                say("%s never came back" % dev)
PY
