#!/bin/sh
# Runs the real program under a window manager (openbox) through the start
# window's pop-up and choosers and the archive windows' menus and places: the
# recent-files pop-up, clicked once while empty, shows once the list has a
# file; File > Open Recent shows "R&D notes.zip" as written; a chooser of the
# start window keeps the start window from opening a second one; Return on a
# folder typed in the files-and-folders chooser enters it; a second archive
# window opens below and right of the first; a name five folders deep shows
# at the default size. Screenshots are kept in the artefacts folder.
#
#   ChoosersRun.sh PREFIX ARTEFACTS
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
start_window_manager

# The id of the shown window of that exact name.
shown_window() {
    xdotool search --onlyvisible --limit 1 --name "^$1\$" 2>/dev/null
}

has_window() {
    shown_window "$1" >/dev/null
}

shown_windows() {
    xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l
}

shows_more_than() {
    [ "$(shown_windows "$1")" -gt "$2" ]
}

# The start window opens expanded, with no recent files.
config="${XDG_CONFIG_HOME:-$HOME/.config}/Pelkor"
mkdir -p "$config"
cat >"$config/settings.json" <<'JSON'
{"settings_start_window_expanded": {"type": "bool", "value": true}}
JSON
python3 - <<'PY'
import zipfile
for name in ("R&D notes.zip", "second.zip"):
    with zipfile.ZipFile(name, "w") as z:
        z.writestr("readme.txt", "read me\n")
with zipfile.ZipFile("deep.zip", "w") as z:
    z.writestr("Reports/Northern/March/Week 2/Drafts/"
               "deep-file-name-of-the-quarterly-report-for-the-board.txt", "d\n")
PY
mkdir -p made/inner

"$pelkor" >/dev/null 2>&1 &
program=$!
running=$program
eventually 20 has_window Pelkor || fail "no start window"
start=$(shown_window Pelkor)
# Places in the start window: the recent-files button, and the Create and
# Encrypt tiles.
recent="461 23"
create="171 60"
encrypt="280 60"

# The pop-up clicked while the list is empty, then closed by a click beside it.
xdotool mousemove --window "$start" $recent click 1
sleep 0.5
xdotool mousemove --window "$start" 20 110 click 1
import -window root "$artefacts/choosers-recent-empty.png"

# An archive opened by a second start enters the list.
"$pelkor" "R&D notes.zip" || fail "the second start failed"
eventually 20 has_window "R&D notes.zip" || fail "no window named R&D notes.zip"
archive=$(shown_window "R&D notes.zip")
# File is the menu bar's first title; R opens its Open Recent.
xdotool windowactivate --sync "$archive" mousemove --window "$archive" 20 28 click 1
sleep 1
xdotool key --clearmodifiers r
sleep 1
import -window root "$artefacts/choosers-open-recent-ampersand.png"
xdotool key --clearmodifiers Escape Escape
sleep 0.5
xdotool windowactivate --sync "$archive" key --clearmodifiers ctrl+w
eventually 10 has_window "R&D notes.zip" && fail "ctrl+w left the archive window open"

# Now the pop-up shows the file.
xdotool windowactivate --sync "$start"
shown=$(shown_windows "$program")
xdotool mousemove --window "$start" $recent click 1
eventually 10 shows_more_than "$program" "$shown" || fail "the recent-files pop-up is not shown"
sleep 0.5
import -window root "$artefacts/choosers-recent-popup.png"
xdotool key --clearmodifiers Escape
sleep 0.5

# Create's chooser belongs to the start window: Encrypt cannot open another.
xdotool mousemove --window "$start" $create click 1
eventually 20 has_window "Select files to create an archive" || fail "Create asked for no files"
chooser=$(shown_window "Select files to create an archive")
# Moved off the start window, so that the click lands on Encrypt.
xdotool windowmove --sync "$chooser" 0 420
xdotool mousemove --window "$start" $encrypt click 1
sleep 1
has_window "Select files to encrypt" && fail "a second chooser opened beside the first"
import -window root "$artefacts/choosers-one-at-a-time.png"

# Return on a typed folder enters it: no compress window, the chooser stays.
xdotool windowactivate --sync "$chooser" type --delay 20 "$work/made"
xdotool key --clearmodifiers Return
sleep 1
has_window "Create a new archive" && fail "Return on a folder added it"
has_window "Select files to create an archive" || fail "Return on a folder closed the chooser"
import -window root "$artefacts/choosers-folder-entered.png"
xdotool key --clearmodifiers Escape
kill "$program"
wait "$program" 2>/dev/null || true

# A second archive window opens below and right of the first.
"$pelkor" "R&D notes.zip" >/dev/null 2>&1 &
program=$!
running=$program
eventually 20 has_window "R&D notes.zip" || fail "no window named R&D notes.zip"
"$pelkor" second.zip || fail "the second start failed"
eventually 20 has_window second.zip || fail "no window named second.zip"
sleep 1
first=$(xwininfo -id "$(shown_window "R&D notes.zip")" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
second=$(xwininfo -id "$(shown_window second.zip)" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
import -window root "$artefacts/choosers-cascade.png"
set -- $first $second
[ "$3" -gt "$1" ] && [ "$4" -gt "$2" ] || fail "the second window at $second does not cascade from $first"

# A name five folders deep at the default size, every level opened.
"$pelkor" deep.zip || fail "the third start failed"
eventually 20 has_window deep.zip || fail "no window named deep.zip"
deep=$(shown_window deep.zip)
xdotool windowactivate --sync "$deep" mousemove --window "$deep" 150 300 click 1
xdotool key --clearmodifiers Home asterisk
sleep 1
import -window root "$artefacts/choosers-deep-name.png"
echo PASS
