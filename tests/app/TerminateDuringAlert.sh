#!/bin/sh
# SIGTERM while the "Extract failed!" alert of --extract is open ends the real
# program promptly, the alert dismissed, and the program waits for the person
# without spending the processor. Runs on a virtual display (xvfb-run).
#
#   TerminateDuringAlert.sh PELKOR
set -eu
pelkor=$1
work=$(mktemp -d)
program=""
manager=""
# shellcheck disable=SC2086
trap 'kill -9 $program $manager 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The processor time a process has used, in clock ticks.
ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

openbox --sm-disable >/dev/null 2>&1 &
manager=$!
for _ in $(seq 100); do
    xdotool get_desktop >/dev/null 2>&1 && break
    sleep 0.1
done

# The reader crashes as it begins (a switch of the test build): the listing
# fails and the alert comes up, titled with the program's name.
head -c 4096 /dev/zero >damaged.tar.gz
PELKOR_TEST_READER_FAULT=crash:detect "$pelkor" --extract "$work/damaged.tar.gz" &
program=$!
for _ in $(seq 600); do
    xdotool search --pid "$program" --name '^Pelkor$' >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool search --pid "$program" --name '^Pelkor$' >/dev/null 2>&1 || fail "the alert did not come up"

# Waiting for an answer costs next to nothing: two seconds take far less
# than half a second of the processor (a spinning loop takes all of it).
before=$(ticks "$program")
sleep 2
spent=$(($(ticks "$program") - before))
[ "$spent" -lt $(($(getconf CLK_TCK) / 2)) ] || fail "the open alert used $spent ticks in 2 s"

kill -TERM "$program"
for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program" 2>/dev/null && fail "the program did not end after SIGTERM with the alert open"
status=0
wait "$program" || status=$?
program=""
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "PASS"
