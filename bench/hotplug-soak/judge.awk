# The soak's judge of one phase (payload.sh): reads the samples ("TIME PRESENT HELD
# FINDS", about eight a second; HELD names a removed node the host holds, or is 0) and,
# by name,
#   err       the host's standard error, each line after the time it came
#   kernel    the kernel's log lines, each after its time on the same clock
#   arrivals  the times the pen's messages (events) or the virtual tablet's frames (run) came
#   found     what the host says when a take found the tablet (a pattern)
#   node_line the kernel's line when the device's node is made; gone_line when it goes
#   what      "messages" or "frames"
#   failed    a file for the times of each window or pull that failed
# A window is the time from the node made to the node gone, as the kernel's log says:
# the guest's enumeration before it (under TCG most of a second after QEMU's
# device_add) is the guest's, none of the host's. (The samples are too coarse for it:
# a take comes a few hundredths of a second after the node, often between a sample's
# look and the next.) Every window of 3.5 s or more must have a take, and arrivals
# after it; no removed node may still be held a second after a pull (the samples say
# what is held, the kernel when the pull was).
# Each such window is printed with its times from the node on; exits 1 when one fails.
function between(list, n, from, to,    j) {  # the first of list[1..n] in [from, to], or -1
    for (j = 1; j <= n; j++) if (list[j] >= from && list[j] <= to) return list[j]
    return -1
}
function last_before(list, n, to, from,    j, got) {  # the last of list[1..n] in [from, to], or -1
    got = -1
    for (j = 1; j <= n; j++) if (list[j] >= from && list[j] <= to) got = list[j]
    return got
}
function count_in(list, n, from, to,    j, c) {
    c = 0
    for (j = 1; j <= n; j++) if (list[j] >= from && list[j] <= to) c++
    return c
}
# The samples' runs of absence: for the held check, and the windows when the kernel's
# log has none.
{
    t = $1; p = $2; d = $3
    if (p != last) {
        if (last != "") { ss[++ns] = start; se[ns] = t; sp[ns] = last }
        start = t; last = p
    }
    if (!p && t - start > 1.0 && d && !(start in held)) held[start] = d
    if (d) { nh++; ht[nh] = t; hn[nh] = d }
}
END {
    while ((getline line < err) > 0) {
        split(line, w, " "); t = w[1] + 0
        if (line ~ /Checking for Tablet at /) checks[++nc] = t
        if (line ~ found) takes[++nt] = t
        if (line ~ /No tablet at this port|Cannot open |Cannot configure /) misses[++nmiss] = t
    }
    # The kernel's windows: from a node made to its going; the device there before the
    # phase (its going comes first) was taken at the start, and the last return is
    # judged by the phase itself.
    open = 0
    while ((getline line < kernel) > 0) {
        split(line, w, " "); t = w[1] + 0
        if (line ~ /new [a-z]*-speed USB device number/) enums[++ne] = t
        if (index(line, node_line) && !open) { open = 1; ws[++nw] = t }
        if (index(line, gone_line)) {
            gones[++kpulls] = t
            if (open) { we[nw] = t; open = 0 }
        }
    }
    if (open) nw--
    sampled = nw == 0 && kpulls == 0
    if (sampled) {
        print "  (the kernel's log names no node: windows as sampled)"
        for (i = 2; i <= ns; i++) if (sp[i]) { ws[++nw] = ss[i]; we[nw] = se[i] }
    }
    while ((getline line < arrivals) > 0) got[++na] = line + 0

    long = 0; back = 0; brought = 0; pulls = 0; h = 0
    worst_take = 0; worst_arrival = 0; worst_enum = 0
    for (i = 1; i <= ns; i++) if (!sp[i]) pulls++
    if (sampled) {
        for (i = 1; i <= ns; i++) {
            if (sp[i] || !(ss[i] in held)) continue
            h++
            printf "  pulled %.2f-%.2f: %s still held a second later\n", ss[i], se[i], held[ss[i]]
            print ss[i], se[i] > failed
        }
    } else {
        # Held a second after the kernel's last going before the sample: a window too
        # short for the samples to see must not make a pull look older than it is. A
        # sample looks up to a tenth of a second after its time: a going by then counts.
        for (j = 1; j <= nh; j++) {
            g = last_before(gones, kpulls, ht[j] + 0.15, -1)
            if (g < 0 || ht[j] - g <= 1.0 || (g in kheld)) continue
            kheld[g] = 1
            h++
            printf "  pulled %.2f: %s still held at %.2f\n", g, hn[j], ht[j]
            print g, ht[j] > failed
        }
    }
    for (i = 1; i <= nw; i++) {
        from = ws[i]; to = we[i]
        if (to - from < 3.5) continue
        long++
        enum = last_before(enums, ne, from, from - 10)
        take = between(takes, nt, from, to)
        began = take >= 0 ? last_before(checks, nc, take, from - 3) : -1
        arrival = take >= 0 ? between(got, na, take, to) : -1
        tries = count_in(misses, nmiss, from - 3, take >= 0 ? take : to)
        printf "  plugged %.2f-%.2f (%.1f s%s)", from, to, to - from, (sampled ? ", as sampled" : "")
        if (enum >= 0 && !sampled) {
            printf ": enumerated in %.2f s", from - enum
            if (from - enum > worst_enum) worst_enum = from - enum
        }
        if (take < 0) {
            printf "; NOT taken (%d takes found nothing)\n", tries
            print from, to > failed
            continue
        }
        back++
        if (take - from > worst_take) worst_take = take - from
        if (began >= 0) printf "; take began %+.2f", began - from
        printf ", tablet taken %+.2f", take - from
        if (tries > 0) printf " (after %d that found nothing)", tries
        if (arrival >= 0) {
            brought++
            if (arrival - from > worst_arrival) worst_arrival = arrival - from
            printf ", first of its %s %+.2f\n", what, arrival - from
        } else {
            printf ", NO %s\n", what
            print from, to > failed
        }
    }
    printf "  %d samples; %d pulls seen (%d by the kernel); %d windows of 3.5 s or more, %d taken again, %d with %s", NR, pulls, kpulls, long, back, brought, what
    printf "; from the node on, the slowest take %.2f s, the slowest first of its %s %.2f s (the kernel's enumeration before the node: %.2f s at most)", worst_take, what, worst_arrival, worst_enum
    printf "; %d pulls after which a removed node was still held a second later\n", h
    exit !(back == long && brought == long && h == 0)
}
