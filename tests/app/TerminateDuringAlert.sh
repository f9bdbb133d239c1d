#!/bin/sh
# SIGTERM while the "Extract failed!" alert of --extract is open ends the real
# program promptly, the alert dismissed, and the program waits for the person
# without spending the processor. Runs on a virtual display under a window
# manager (openbox); the alert is kept as a screenshot in the artefacts folder.
#
#   TerminateDuringAlert.sh PREFIX ARTEFACTS PELKOR
#
# PELKOR is the build tree's program: only its reader has the tests' switch
# that makes it crash.
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
pelkor=$3
start_window_manager

# The processor time a process has used, in clock ticks.
ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

shows_alert() {
    xdotool search --onlyvisible --pid "$1" --name '^Pelkor$' >/dev/null 2>&1
}

# The reader crashes as it begins (a switch of the test build): the listing
# fails and the alert comes up, titled with the program's name.
head -c 4096 /dev/zero >damaged.tar.gz
PELKOR_TEST_READER_FAULT=crash:detect "$pelkor" --extract "$work/damaged.tar.gz" &
program=$!
running=$program
eventually 60 shows_alert "$program" || fail "the alert did not come up"
screenshot terminate-during-alert

# Waiting for an answer costs next to nothing: two seconds take far less
# than half a second of the processor (a spinning loop takes all of it).
before=$(ticks "$program")
sleep 2
spent=$(($(ticks "$program") - before))
[ "$spent" -lt $(($(getconf CLK_TCK) / 2)) ] || fail "the open alert used $spent ticks in 2 s"

kill -TERM "$program"
eventually 10 is_gone "$program" || { kill -9 "$program"; fail "the program did not end after SIGTERM with the alert open"; }
status=0
wait "$program" || status=$?
running=""
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "PASS"
