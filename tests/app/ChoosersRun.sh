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

# Escape in the chooser: it closes the chooser, or first the pop-up that
# completes a typed name, which comes and goes as the chooser reads folders.
escape_from_chooser() {
    popups=$(shown_popups "$program")
    xdotool key --clearmodifiers Escape
    eventually 10 chooser_or_popup_closed "$popups" || true
}

chooser_or_popup_closed() {
    no_window_named "Select files to create an archive" || [ "$(shown_popups "$program")" -lt "$1" ]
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
start=$(window_named Pelkor) || fail "no start window"
# Places in the start window: the recent-files button, and the Create and
# Encrypt tiles.
recent="461 23"
create="171 60"
encrypt="280 60"

# The pop-up clicked while the list is empty, then closed by a click on the
# empty screen beside it (a click on the start window's own background would
# move the window).
xdotool mousemove --window "$start" $recent click 1
xdotool mousemove 20 20 click 1
screenshot choosers-recent-empty

# An archive opened by a second start enters the list.
"$pelkor" "R&D notes.zip" || fail "the second start failed"
archive=$(window_named "R&D notes.zip") || fail "no window named R&D notes.zip"
# Alt+F opens the menu bar's File; R opens its Open Recent.
xdotool windowactivate --sync "$archive" key --clearmodifiers alt+f
eventually 10 shows_popups "$program" 1 || fail "Alt+F showed no File menu"
xdotool key --clearmodifiers r
eventually 10 shows_popups "$program" 2 || fail "File > Open Recent showed no menu"
screenshot choosers-open-recent-ampersand
xdotool key --clearmodifiers Escape Escape
eventually 10 shows_popups "$program" 0 || fail "Escape left the File menu open"
xdotool windowactivate --sync "$archive" key --clearmodifiers ctrl+w
eventually 10 no_window_named "R&D notes.zip" || fail "ctrl+w left the archive window open"

# Now the pop-up shows the file.
xdotool windowactivate --sync "$start"
xdotool mousemove --window "$start" $recent click 1
eventually 10 shows_popups "$program" 1 || fail "the recent-files pop-up is not shown"
screenshot choosers-recent-popup
xdotool key --clearmodifiers Escape
eventually 10 shows_popups "$program" 0 || fail "Escape left the recent-files pop-up open"

# Create's chooser belongs to the start window: Encrypt cannot open another.
xdotool mousemove --window "$start" $create click 1
chooser=$(window_named "Select files to create an archive") || fail "Create asked for no files"
# Moved off the start window, so that the click lands on Encrypt.
xdotool windowmove --sync "$chooser" 0 420
xdotool mousemove --window "$start" $encrypt click 1
screenshot choosers-one-at-a-time
no_window_named "Select files to encrypt" || fail "a second chooser opened beside the first"

# Return on a typed folder enters it: no compress window, the chooser stays.
xdotool windowactivate --sync "$chooser" type --delay 20 "$work/made"
xdotool key --clearmodifiers Return
screenshot choosers-folder-entered
no_window_named "Create a new archive" || fail "Return on a folder added it"
window_named "Select files to create an archive" >/dev/null || fail "Return on a folder closed the chooser"
# Once Escape has closed the chooser, the program has taken every click and
# key before it: still no second chooser and no compress window.
escape_from_chooser
no_window_named "Select files to create an archive" || escape_from_chooser
no_window_named "Select files to create an archive" || fail "Escape left the chooser open"
no_window_named "Select files to encrypt" || fail "a second chooser opened beside the first"
no_window_named "Create a new archive" || fail "Return on a folder added it"
kill "$program"
wait "$program" 2>/dev/null || true

# A second archive window opens below and right of the first.
"$pelkor" "R&D notes.zip" >/dev/null 2>&1 &
program=$!
running=$program
first=$(window_named "R&D notes.zip") || fail "no window named R&D notes.zip"
"$pelkor" second.zip || fail "the second start failed"
second=$(window_named second.zip) || fail "no window named second.zip"
screenshot choosers-cascade
first=$(xwininfo -id "$first" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
second=$(xwininfo -id "$second" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
set -- $first $second
[ "$3" -gt "$1" ] && [ "$4" -gt "$2" ] || fail "the second window at $second does not cascade from $first"

# A name five folders deep at the default size, every level opened.
"$pelkor" deep.zip || fail "the third start failed"
deep=$(window_named deep.zip) || fail "no window named deep.zip"
eventually 20 shows_rows "$deep" || fail "deep.zip shows no rows"
xdotool windowactivate --sync "$deep" mousemove --window "$deep" 150 300 click 1
xdotool key --clearmodifiers Home asterisk
screenshot choosers-deep-name
echo PASS
