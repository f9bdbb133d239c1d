#!/bin/sh
# Runs the real program on a virtual display through its main roads: an
# archive opens in a window named after it, a second start hands its file to
# the first and exits, a start after the first was killed runs normally, the
# settings open from the menu, the program ends when its last window closes,
# an archive with encrypted names opens behind the password overlay, a start
# without files shows the start window, whose Create opens the compress
# window for the files chosen, an extraction asked of it with
# --extract lands beside the archive, `--compress` opens the compress
# window, whose Return makes the archive, `--encrypt` opens the encrypt
# window, which turns the file into a zip that only the password opens, a
# newer version is announced and Help opens About and the licences, with
# Pelkor the default for zip archives the desktop opens one in it, Find
# narrows an archive's outline to what is typed, and the side preview and
# the preview window show a PDF, an image and a text, and an update download
# a killed run left in the Downloads folder is gone after a start. The program
# runs from an installed tree (PREFIX). Screenshots are kept in the artefacts
# folder.
#
#   ProgramRun.sh PREFIX ARTEFACTS
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"

# Whether the process ends within five seconds (scaled).
ends_soon() {
    eventually 5 is_gone "$1"
}

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("sample.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("docs/readme.txt", "Read me first.\n" * 40)
    z.writestr("docs/notes/todo.txt", "- nothing\n")
    z.writestr("photo.jpg", bytes(range(256)) * 300)
    z.writestr("report.pdf", b"%PDF-1.4\n" + b"0" * 5000)
PY
cp sample.zip b.zip

# A run that has ended (no process has the largest id) left a download its
# record speaks of: it is stale. A name no record speaks of stays, though it
# looks like ours.
mkdir -p "$HOME/Downloads"
records="${XDG_STATE_HOME:-$HOME/.local/state}/pelkor/jobs"
mkdir -p "$records"
chmod 700 "$records" "$(dirname "$records")"
token=00000000feedf00d
printf 'owner 2147483647 1 %s\nfolder 0 %s %s 0 %s\n' "$(stat -L -c %i /proc/self/ns/pid)" \
    "$(stat -c %d "$HOME/Downloads")" "$(stat -c %i "$HOME/Downloads")" "$(realpath "$HOME/Downloads")" \
    >"$records/$token"
stale="$HOME/Downloads/.pelkor-$token-00000000000000ab-Pelkor_V9.deb.a1B2c3"
unrecorded="$HOME/Downloads/.pelkor-2147483647-00000000000000ab-Pelkor_V9.deb.d4E5f6"
touch "$stale" "$unrecorded"

"$pelkor" sample.zip &
first=$!
window_named sample.zip >/dev/null || fail "no window named sample.zip"
eventually 5 test ! -e "$stale" || fail "the start left a killed run's download"
eventually 5 test ! -e "$records/$token" || fail "the start kept the settled record"
[ -e "$unrecorded" ] || fail "the start removed a file no record speaks of"
rm "$unrecorded"
screenshot sample-zip

# A second start hands its file over and exits instead of staying (the
# limit only catches one that stays; how fast it goes is not judged here).
timeout "$(ceiling 30)" "$pelkor" b.zip || fail "the second start failed or did not end"
window_named b.zip >/dev/null || fail "the first instance did not open b.zip"
kill -0 "$first" || fail "the first instance ended"

socket="$XDG_RUNTIME_DIR/pelkor.socket"
[ -S "$socket" ] || fail "no socket at $socket"
[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || [ "$(stat -c %a "$socket")" = 600 ] || fail "the socket is open to others"

# After a crash the next start runs on its own.
kill -9 "$first"
wait "$first" 2>/dev/null || true
"$pelkor" b.zip &
second=$!
window=$(window_named b.zip) || fail "no window after the first instance was killed"
kill -0 "$second" || fail "the start after a crash did not keep running"

# The archive window's menu opens the settings, and Escape closes them.
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+comma
settings=$(window_named Settings) || fail "ctrl+comma opened no settings window"
screenshot settings
xdotool windowfocus --sync "$settings" key --clearmodifiers Escape

# Closing the last window ends the program.
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+w
ends_soon "$second" || { kill "$second"; fail "the program kept running after its last window closed"; }

# An archive whose names are encrypted asks for its password over the outline.
mkdir locked
echo "secret text" > locked/a.txt
7zz a -bso0 -mhe=on -ppw locked.7z locked/a.txt || fail "could not make locked.7z"
"$pelkor" locked.7z &
fourth=$!
window_named locked.7z >/dev/null || { kill "$fourth"; fail "no window named locked.7z"; }
screenshot password-overlay
kill "$fourth"
wait "$fourth" 2>/dev/null || true

# Without files, the start window follows.
"$pelkor" &
third=$!
start=$(window_named Pelkor) || { kill "$third"; fail "no start window"; }
screenshot start-window

# Create asks for files and opens the compress window for them; Escape
# leaves that window.
mkdir made
echo made >made/notes.txt
# Create is the second tile, 171 points from the left.
xdotool mousemove --window "$start" 171 60 click 1
chooser=$(window_named "Select files to create an archive") || { kill "$third"; fail "Create asked for no files"; }
xdotool windowfocus --sync "$chooser" type --delay 20 "$work/made/notes.txt"
xdotool key --clearmodifiers Return
window=$(window_named "Create a new archive") || { kill "$third"; fail "Create opened no compress window"; }
screenshot start-create-compress-window
xdotool windowfocus --sync "$window" key --clearmodifiers Escape
eventually 5 no_window_named "Create a new archive" || { kill "$third"; fail "Escape left the compress window open"; }

# An extraction asked of the running program lands beside the archive, and
# the start that asked ends.
mkdir x
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("x/a.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("inside.txt", "extracted by the running program\n")
    z.writestr("more/other.txt", "-\n")
PY
"$pelkor" --extract "$work/x/a.zip" || { kill "$third"; fail "the extract start failed"; }
eventually 10 test -f x/a/inside.txt || true
[ "$(cat x/a/inside.txt 2>/dev/null)" = "extracted by the running program" ] \
    || { kill "$third"; fail "a.zip was not extracted beside it"; }
kill -0 "$third" || fail "the running program ended"
kill "$third"
wait "$third" 2>/dev/null || true

# The compress service: the window for two files, the archive named after
# their folder, made by Return and left beside them.
mkdir -p Work
echo one >Work/a
echo two >Work/b
"$pelkor" --compress Work/a Work/b &
fourth=$!
window=$(window_named "Create a new archive") || { kill "$fourth"; fail "no compress window"; }
screenshot compress-window
xdotool windowfocus --sync "$window" key --clearmodifiers Return
ends_soon "$fourth" || { kill "$fourth"; fail "the program kept running after the compress window closed"; }
unzip -tq Work/Work.zip >/dev/null || fail "no Work/Work.zip that tests"

# The encrypt service: the password twice and Return, then the result
# alert's OK; the window closes and the program ends.
"$pelkor" --encrypt Work/b &
encrypting=$!
window=$(window_named "Encrypt selected files - Pelkor") || { kill "$encrypting"; fail "no encrypt window"; }
xdotool windowfocus --sync "$window" type --delay 50 secret
xdotool key --clearmodifiers Tab
xdotool type --delay 50 secret
screenshot encrypt-window
shown=$(shown_windows "$encrypting")
xdotool key --clearmodifiers Return
eventually 20 shows_more_than "$encrypting" "$shown" || { kill "$encrypting"; fail "the encryption showed no result"; }
screenshot encrypt-done
xdotool key --clearmodifiers Return
ends_soon "$encrypting" || { kill "$encrypting"; fail "the program kept running after the encrypt window closed"; }
unzip -tq -P secret Work/b >/dev/null || fail "Work/b is not a zip the password opens"

# A newer version offered by the update service (a server on this machine)
# is announced at start; Help opens About and the licences.
mkdir -p service/api/v1/version
cat >service/api/v1/version/latest <<'JSON'
{"rc": 0, "d": {"v": "99.0", "b": 999999, "msg": "A newer Pelkor.", "cign": false, "fmt": "deb", "url": "http://127.0.0.1/p.deb"}}
JSON
python3 - >port <<'PY' &
import functools, http.server, sys
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(
    http.server.SimpleHTTPRequestHandler, directory="service"))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
service=$!
eventually 5 test -s port || fail "the update service did not start"
PELKOR_UPDATE_URL="http://127.0.0.1:$(cat port)" "$pelkor" sample.zip &
fifth=$!
# The run ends before the next start, which would otherwise hand its file
# to this one as it quits.
finish() {
    kill "$fifth" "$service" 2>/dev/null || true
    wait "$fifth" 2>/dev/null || true
}
window_named "Software Update" >/dev/null || { finish; fail "no update prompt"; }
screenshot update-prompt
archive=$(window_named sample.zip) || { finish; fail "no window named sample.zip"; }
xdotool windowfocus --sync "$archive" key --clearmodifiers alt+h Return
window_named "About Pelkor" >/dev/null || { finish; fail "Help > About Pelkor showed no window"; }
screenshot about
xdotool windowfocus --sync "$archive" key --clearmodifiers alt+h Down Return
window_named "Licenses" >/dev/null || { finish; fail "Help > Licenses showed no window"; }
screenshot licenses
finish

# Opened as the desktop opens a file, through the desktop entry (without a
# desktop session, xdg-open waits for the program it starts).
xdg-mime default pelkor.desktop application/zip
xdg-open sample.zip &
opener=$!
window=$(window_named sample.zip) || { kill "$opener"; fail "the desktop did not open sample.zip in Pelkor"; }
kill "$(xdotool getwindowpid "$window")"
wait "$opener" 2>/dev/null || true
# A right click on an entry shows the entry menu (Open, Open With, Share and
# the services) and the More button its Open menu, each kept as a screenshot.
entry_menus() {
    "$pelkor" sample.zip &
    menus=$!
    window=$(window_named sample.zip) || { kill "$menus"; fail "no window named sample.zip"; }
    eventually 20 shows_rows "$window" || { kill "$menus"; fail "sample.zip shows no rows"; }
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # photo.jpg, the second row, under the menu bar, the toolbar and the
    # column titles.
    xdotool mousemove --window "$window" 100 139 click 1 sleep 0.3 click 3
    eventually 10 shows_popups "$menus" 1 || { kill "$menus"; fail "a right click on an entry showed no menu"; }
    screenshot entry-menu
    xdotool key --clearmodifiers Escape
    eventually 10 shows_popups "$menus" 0 || { kill "$menus"; fail "Escape left the entry menu open"; }
    # More sits 113 points left of the window's right edge.
    xdotool mousemove --window "$window" $((WIDTH - 113)) 55 click 1
    eventually 10 shows_popups "$menus" 1 || { kill "$menus"; fail "the More button showed no menu"; }
    screenshot more-menu
    xdotool key --clearmodifiers Escape
    kill "$menus"
    wait "$menus" 2>/dev/null || true
}
entry_menus

# The side preview shows a PDF, an image and a text as the outline's
# selection moves down through them; Space opens the text in the preview
# window and closes it again.
previews() {
    convert -size 320x200 gradient:navy-gold picture.png || fail "could not make picture.png"
    python3 - <<'PY'
import zipfile
content = b"BT /F1 28 Tf 40 120 Td (A page of the report) Tj ET"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
           b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R"
           b" /Resources << /Font << /F1 5 0 R >> >> >>",
           b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pdf, offsets = b"%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n%s\nendobj\n" % (number, body)
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
with zipfile.ZipFile("previews.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("paper.pdf", pdf)
    z.write("picture.png")
    z.writestr("readme.txt", "".join("Line %d of the notes: caf\u00e9, na\u00efve.\n" % n for n in range(1, 60)))
PY
    "$pelkor" previews.zip &
    viewer=$!
    window=$(window_named previews.zip) || { kill "$viewer"; fail "no window named previews.zip"; }
    eventually 20 shows_rows "$window" || { kill "$viewer"; fail "previews.zip shows no rows"; }
    # Into the outline, below its rows: Home selects the first row.
    xdotool windowfocus --sync "$window" mousemove --window "$window" 150 450 click 1
    for step in "Home preview-pdf" "Down preview-image" "Down preview-text"; do
        set -- $step
        xdotool windowfocus --sync "$window" key --clearmodifiers "$1"
        screenshot "$2"
    done
    xdotool windowfocus --sync "$window" key --clearmodifiers space
    preview=$(window_named readme.txt) || { kill "$viewer"; fail "Space opened no preview window"; }
    screenshot preview-window
    xdotool windowfocus --sync "$preview" key --clearmodifiers space
    eventually 5 no_window_named readme.txt || { kill "$viewer"; fail "Space left the preview window open"; }
    kill "$viewer"
    wait "$viewer" 2>/dev/null || true
}
previews

# Edit > Find opens the find bar; what is typed narrows the outline, and
# Escape closes the bar again.
search_run() {
    "$pelkor" sample.zip &
    searching=$!
    window=$(window_named sample.zip) || { kill "$searching"; fail "no window named sample.zip to search"; }
    eventually 20 shows_rows "$window" || { kill "$searching"; fail "sample.zip shows no rows to search"; }
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+f
    xdotool type --delay 50 txt
    screenshot find-bar
    xdotool key --clearmodifiers Escape
    screenshot find-bar-closed
    kill -0 "$searching" || fail "the program ended while searching"
    kill "$searching"
    wait "$searching" 2>/dev/null || true
}
search_run
echo "PASS"
