# shellcheck shell=sh
# start_stalled_extraction PELKOR: starts the program extracting big.zip,
# made here in the current folder, with a reader that stalls once it has
# written data (a switch of the test build), so that the job is still under
# way whatever the machine; sets $program once the extraction is under way
# (its working folder is there: the reader writes into it). Sourced by the
# scripts that end the program during a job, after tests/app/Waits.sh.
start_stalled_extraction() {
    python3 - <<'PY'
import zipfile
with zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(4):
        z.writestr("part%02d.bin" % i, bytes(1 << 20))
PY
    PELKOR_TEST_READER_FAULT=spin:extract "$1" --extract "$PWD/big.zip" &
    program=$!
    eventually 20 extraction_under_way && return 0
    kill -9 "$program"
    fail "the extraction did not start"
}

extraction_under_way() {
    ls -A | grep -q '^\.pelkor-.*-extract$'
}
