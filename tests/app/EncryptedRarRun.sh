#!/bin/sh
# Runs the real program on a RAR archive whose names are encrypted: the
# window opens behind the password overlay, the password typed there lists
# the four entries, and Extract All writes them beside the archive (after
# which the window closes, as the settings have it by default). The
# program runs from an installed tree (PREFIX); the shared RAR samples are in
# SAMPLES. Screenshots are kept in the artefacts folder.
#
#   EncryptedRarRun.sh PREFIX ARTEFACTS SAMPLES
set -eu
samples=$3
sample=rar5_encrypted_filenames.rar
if [ ! -f "$samples/$sample" ]; then
    [ -z "${CI:-}" ] || { echo "FAIL: the shared sample is missing: $samples/$sample" >&2; exit 1; }
    echo "SKIP: the shared samples are not on this machine: $samples"
    exit 77
fi
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
start_window_manager

# A copy in a folder of the run's own, where Extract All writes.
cp "$samples/$sample" .
chmod u+w "$sample"
"$pelkor" "$sample" &
running=$!
window=$(window_named "$sample") || fail "no window named $sample"
screenshot rar-password-overlay
shows_rows "$window" && fail "the names showed before the password"

# The overlay's password field takes what is typed, and Return checks it.
xdotool windowfocus --sync "$window" type --delay 20 password
xdotool key --clearmodifiers Return
eventually 30 shows_rows "$window" || fail "the entries were not listed after the password"
screenshot rar-listed

xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+shift+e
folder=${sample%.rar}
for letter in a b c d; do
    eventually 30 test -f "$folder/$letter.txt" || fail "Extract All wrote no $letter.txt"
    eventually 10 test "$(cat "$folder/$letter.txt")" = "This is from $letter.txt" \
        || fail "$letter.txt holds $(cat "$folder/$letter.txt")"
done
