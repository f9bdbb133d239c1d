#!/bin/sh
# SIGTERM during an extraction ends the real program the way Quit does: the
# extract window closes, its job is cancelled and what it wrote is removed
# before the program ends. Runs without a display.
#
#   TerminateDuringJob.sh PELKOR
set -eu
pelkor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# shellcheck source=tests/app/Waits.sh
. "$(dirname "$0")/Waits.sh"
# shellcheck source=tests/app/StalledExtraction.sh
. "$(dirname "$0")/StalledExtraction.sh"
start_stalled_extraction "$pelkor"
kill -TERM "$program" || fail "the program ended before the job did"

status=0
eventually 60 is_gone "$program" || { kill -9 "$program"; fail "the program did not end after SIGTERM"; }
wait "$program" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
left=$(ls -A)
[ "$left" = big.zip ] || fail "the extraction left: $(echo "$left" | tr '\n' ' ')"
echo "PASS"
