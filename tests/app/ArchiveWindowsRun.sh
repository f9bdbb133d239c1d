#!/bin/sh
# Runs the real program under a window manager (openbox) through what a
# person does with archive windows: a window opens with the keyboard in its
# entries; Add's chooser, given a folder's path typed and entered with Return
# and then the files picked inside it, adds just those files, once each, at
# the top of the archive; after a window closes, the next one does not open
# over one still shown. Screenshots are kept in the artefacts folder.
#
#   ArchiveWindowsRun.sh PREFIX ARTEFACTS
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
start_window_manager

# The dark appearance, whose check boxes the settings window shows.
config="${XDG_CONFIG_HOME:-$HOME/.config}/Pelkor"
mkdir -p "$config"
cat >"$config/settings.json" <<'JSON'
{"settings_appearance_id": {"type": "int", "value": "2"}}
JSON
python3 - <<'PY'
import zipfile
for name in ("target.zip", "second.zip", "third.zip"):
    with zipfile.ZipFile(name, "w") as z:
        z.writestr("notes.txt", "notes\n")
        z.writestr("report.txt", "report\n")
PY
mkdir addfiles
for n in 1 2 3; do echo "add $n" >"addfiles/add$n.txt"; done

# The upper left corner of the window with that id.
place_of() {
    xwininfo -id "$1" | sed -n 's/.*Absolute upper-left [XY]: *//p' | tr '\n' ' '
}

listed() {
    unzip -Z1 target.zip 2>/dev/null | tr '\n' ' '
}

"$pelkor" target.zip >/dev/null 2>&1 &
program=$!
running=$program
target=$(window_named target.zip) || fail "no window named target.zip"
eventually 20 shows_rows "$target" || fail "target.zip shows no rows"
# The keyboard is in the entries: Down selects the second row.
xdotool windowactivate --sync "$target" key --clearmodifiers Down
screenshot windows-focus-in-entries

# Alt+A: the chooser. The folder's path typed and entered with Return, every
# file in it picked in the list (Shift+Tab reaches it from the name field),
# then a click on Add, which sits at the bottom right beside the name field.
xdotool key --clearmodifiers alt+a
chooser=$(window_named "Select files to add") || fail "Alt+A showed no chooser"
xdotool windowactivate --sync "$chooser" type --delay 20 "$work/addfiles"
xdotool key --clearmodifiers Return
xdotool key --clearmodifiers shift+Tab ctrl+a
screenshot windows-add-files-picked
width=$(xwininfo -id "$chooser" | sed -n 's/.*Width: *//p')
height=$(xwininfo -id "$chooser" | sed -n 's/.*Height: *//p')
xdotool mousemove --window "$chooser" $((width - 52)) $((height - 54)) click 1
expected="notes.txt report.txt add1.txt add2.txt add3.txt "
eventually 30 test "$(listed)" = "$expected" || fail "the archive holds: $(listed)"

# The settings window in the dark appearance: its check boxes show their boxes.
xdotool windowactivate --sync "$target" key --clearmodifiers ctrl+comma
settings=$(window_named Settings) || fail "Ctrl+, showed no settings window"
screenshot windows-dark-check-boxes
xdotool windowactivate --sync "$settings" key --clearmodifiers ctrl+w
eventually 10 not_shown "$settings" || fail "ctrl+w left the settings window open"

# A second window cascades from the first; closed, the next one takes its
# place, not the first one's.
"$pelkor" second.zip || fail "the start with second.zip failed"
second=$(window_named second.zip) || fail "no window named second.zip"
xdotool windowactivate --sync "$second" key --clearmodifiers ctrl+w
eventually 10 not_shown "$second" || fail "ctrl+w left second.zip open"
"$pelkor" third.zip || fail "the start with third.zip failed"
third=$(window_named third.zip) || fail "no window named third.zip"
screenshot windows-cascade-after-close
[ "$(place_of "$third")" != "$(place_of "$target")" ] || fail "third.zip opened right over target.zip"
echo PASS
