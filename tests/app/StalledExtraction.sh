# shellcheck shell=sh
# start_stalled_extraction PELKOR: starts the program extracting big.zip,
# made here in the current folder, with a reader that stalls once it has
# written data (a switch of the test build), so that the job is still under
# way whatever the machine; sets $program once the extraction has begun
# writing. Sourced by the scripts that end the program during a job; they
# define fail.
start_stalled_extraction() {
    python3 - <<'PY'
import zipfile
with zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(4):
        z.writestr("part%02d.bin" % i, bytes(1 << 20))
PY
    PELKOR_TEST_READER_FAULT=spin:extract "$1" --extract "$PWD/big.zip" &
    program=$!
    for _ in $(seq 600); do
        [ -e big ] && return 0
        sleep 0.02
    done
    kill -9 "$program"
    fail "the extraction did not start"
}
