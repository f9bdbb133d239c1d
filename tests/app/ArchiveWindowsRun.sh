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

python3 - <<'PY'
import zipfile
for name in ("target.zip", "second.zip", "third.zip"):
    with zipfile.ZipFile(name, "w") as z:
        z.writestr("report.txt", "report\n")
PY
mkdir addfiles
for n in 1 2 3; do echo "add $n" >"addfiles/add$n.txt"; done

"$pelkor" target.zip >/dev/null 2>&1 &
program=$!
running=$program
target=$(window_named target.zip) || fail "no window named target.zip"
eventually 20 shows_rows "$target" || fail "target.zip shows no rows"
# Down in the entries selects the first row, which then shows in the status line.
xdotool windowactivate --sync "$target" key --clearmodifiers Down
screenshot windows-focus-in-entries

# Alt+A: the chooser. The folder's path typed and entered, every file in it
# picked in the list (Shift+Tab reaches it from the name field), then Add.
xdotool windowactivate --sync "$target" key --clearmodifiers alt+a
chooser=$(window_named "Select files to add") || fail "Alt+A showed no chooser"
xdotool windowactivate --sync "$chooser" type --delay 20 "$work/addfiles"
xdotool key --clearmodifiers Return
screenshot windows-add-folder-entered
xdotool key --clearmodifiers shift+Tab ctrl+a
screenshot windows-add-files-picked
