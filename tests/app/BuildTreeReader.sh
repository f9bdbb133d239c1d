#!/bin/sh
# The program of the build folder, started as a person starts it (the tests'
# harness names no reader), runs the reader without the tests' fault switch:
# the switch set to crash the reader changes nothing, and --extract extracts.
# Runs without a display.
#
#   BuildTreeReader.sh PELKOR
set -eu
pelkor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# shellcheck source=tests/app/Waits.sh
. "$(dirname "$0")/Waits.sh"
python3 -c '
import zipfile
with zipfile.ZipFile("plain.zip", "w") as z:
    z.writestr("inside.txt", "inside\n")
'
env -u PELKOR_TEST_READER PELKOR_TEST_READER_FAULT=crash:detect "$pelkor" --extract "$work/plain.zip" &
program=$!
eventually 60 is_gone "$program" || { kill -9 "$program"; fail "the extraction did not end: its reader failed"; }
status=0
wait "$program" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
# A lone item is extracted beside its archive.
[ "$(cat inside.txt 2>/dev/null)" = inside ] || fail "nothing was extracted: $(ls -AR | tr '\n' ' ')"
echo "PASS"
