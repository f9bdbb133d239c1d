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

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(4):
        z.writestr("part%02d.bin" % i, bytes(1 << 20))
PY

# The reader stalls once it has written data (a switch of the test build), so
# the job is still under way when SIGTERM comes, however fast the disk.
PELKOR_TEST_READER_FAULT=spin:extract "$pelkor" --extract "$work/big.zip" &
program=$!
# The reader writes into the job's working folder, which is there while the
# extraction is under way.
under_way() { ls -A | grep -q '^\.pelkor-.*-extract$'; }
for _ in $(seq 600); do
    under_way && break
    sleep 0.02
done
under_way || { kill -9 "$program"; fail "the extraction did not start"; }
kill -TERM "$program" || fail "the program ended before the job did"

status=0
for _ in $(seq 600); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program" 2>/dev/null && { kill -9 "$program"; fail "the program did not end after SIGTERM"; }
wait "$program" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
left=$(ls -A)
[ "$left" = big.zip ] || fail "the extraction left: $(echo "$left" | tr '\n' ' ')"
echo "PASS"
