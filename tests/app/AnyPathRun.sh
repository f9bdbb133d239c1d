#!/bin/sh
# The real program extracts archives whose names are not UTF-8 or hold a
# newline, named on its command line (as a path or a file: URL) or handed to
# the running program by a second start: the folder named after each archive
# comes out with the archive's own bytes. Runs without a display.
#
#   AnyPathRun.sh PELKOR
set -eu
pelkor=$1
work=$(mktemp -d)
first=""
# shellcheck disable=SC2086
trap 'kill -9 $first 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Each archive holds two files, so Extract All makes a folder named after it.
python3 - <<'PY'
import io, subprocess, tarfile, zipfile
def tgz(name):
    with tarfile.open(name, 'w:gz') as archive:
        for member, data in (('one.txt', b'one\n'), ('two.txt', b'two\n')):
            info = tarfile.TarInfo(member); info.size = len(data); archive.addfile(info, io.BytesIO(data))
def zip(name):
    with open(name, 'wb') as file, zipfile.ZipFile(file, 'w') as archive:
        archive.writestr('one.txt', b'one\n'); archive.writestr('two.txt', b'two\n')
tgz(b'caf\xe9.tgz'); zip(b'a\nb.zip'); tgz(b'url\xe9.tgz'); tgz(b'sent\xff.tgz')
PY

# Whether the folder (named by its bytes) holds what the archive held.
extracted() {
    [ "$(cat "$1/one.txt" 2>/dev/null)" = one ] && [ "$(cat "$1/two.txt" 2>/dev/null)" = two ]
}

# A failed extraction waits on its alert: the limit ends it.
extract() {
    timeout 120 "$pelkor" --extract "$1" >/dev/null 2>&1 || fail "the extraction of $2 failed or did not end"
}

latin1=$(printf 'caf\351')
extract "$work/$latin1.tgz" "caf\\xe9.tgz"
extracted "$latin1" || fail "caf\\xe9.tgz was not extracted into caf\\xe9"

newline=$(printf 'a\nb')
extract "$work/$newline.zip" "a\\nb.zip"
extracted "$newline" || fail "a\\nb.zip was not extracted into a\\nb"

extract "file://$work/url%E9.tgz" "a file: URL of url\\xe9.tgz"
extracted "$(printf 'url\351')" || fail "the file: URL of url\\xe9.tgz was not extracted into url\\xe9"

# A second start hands the path to the running program, which extracts it.
"$pelkor" >/dev/null 2>&1 &
first=$!
for _ in $(seq 600); do
    [ -S "$XDG_RUNTIME_DIR/pelkor.socket" ] && break
    sleep 0.1
done
sent=$(printf 'sent\377')
timeout 60 "$pelkor" --extract "$work/$sent.tgz" || fail "the second start failed or did not end"
for _ in $(seq 600); do
    extracted "$sent" && break
    sleep 0.1
done
extracted "$sent" || fail "the running program did not extract sent\\xff.tgz into sent\\xff"
kill -0 "$first" || fail "the running program ended"
echo PASS
