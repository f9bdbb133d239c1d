#!/bin/sh
# Runs the real program under a window manager (openbox) and checks what lies
# above what: at launch the update prompt stays in front of the start window,
# also when the start window is pinned; a pinned start window floats only
# above other programs, so an archive window opened later comes in front of
# it; the update download window's failure alert lies above that window,
# which floats. Screenshots are kept in the artefacts folder.
#
#   StackingRun.sh PREFIX ARTEFACTS
set -eu
# shellcheck source=tests/app/XSession.sh
. "$(dirname "$0")/XSession.sh"
start_window_manager

# The id of the visible window of that exact name, waiting up to ten seconds.
visible_window() {
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1)
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.1
    done
    return 1
}

# The window's place in the window manager's stacking order, bottom first.
place() {
    xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr -d ' ' | tr ',' '\n' \
        | grep -n -i "^$(printf '0x%x' "$1")\$" | cut -d: -f1
}

above() {
    [ "$(place "$1")" -gt "$(place "$2")" ]
}

floats() {
    xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE
}

# A pinned start window, and a newer version whose package fails its check.
config="${XDG_CONFIG_HOME:-$HOME/.config}/Pelkor"
mkdir -p "$config" service/api/v1/version
cat >"$config/settings.json" <<'JSON'
{"settings_start_window_pintop": {"type": "bool", "value": true}}
JSON
head -c 4096 /dev/zero >service/p.deb
python3 - >port <<'PY' &
import functools, http.server
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(
    http.server.SimpleHTTPRequestHandler, directory="service"))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
running="$running $!"
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
service="http://127.0.0.1:$(cat port)"
cat >service/api/v1/version/latest <<JSON
{"rc": 0, "d": {"v": "99.0", "b": 999999, "msg": "A newer Pelkor.", "cign": false, "fmt": "deb",
 "url": "$service/p.deb", "size": 4096, "sha256": "$(printf '0%.0s' $(seq 64))"}}
JSON

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("sample.zip", "w") as z:
    z.writestr("docs/readme.txt", "Read me first.\n")
PY

PELKOR_UPDATE_URL=$service PELKOR_WEBSITE_URL="" "$pelkor" &
program=$!
running="$running $program"
prompt=$(visible_window "Software Update") || fail "no update prompt"
start=$(visible_window Pelkor) || fail "no start window"
sleep 1.5
import -window root "$artefacts/stacking-launch.png"
above "$prompt" "$start" || fail "the start window lies over the update prompt"

# An archive window opened while the pinned start window is up comes in front.
"$pelkor" sample.zip || fail "the second start failed"
archive=$(visible_window sample.zip) || fail "no window named sample.zip"
sleep 1
import -window root "$artefacts/stacking-archive-over-pinned-start.png"
above "$archive" "$start" || fail "the pinned start window covers the archive window"
floats "$start" && fail "the pinned start window floats while the archive window is in front"
# In front again, the start window floats again.
xdotool windowactivate --sync "$start"
sleep 0.5
floats "$start" || fail "the pinned start window does not float when it is in front"

# Upgrade: the download fails its check; the alert lies above the download
# window, which floats.
xdotool windowactivate --sync "$prompt" key --clearmodifiers space
sleep 2
import -window root "$artefacts/stacking-download-failed.png"
# The topmost window is the alert, a dialog of the download window.
top=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*, //')
download=$(xprop -id "$top" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
[ -n "$download" ] || fail "the topmost window is not the failure alert"
[ "$(xprop -id "$download" WM_NAME | sed 's/.*= //')" = '"Software Update"' ] \
    || fail "the failure alert does not lie above the download window"
xdotool windowactivate --sync "$top" key --clearmodifiers Return
sleep 1
kill -0 "$program" || fail "the program ended"
echo "PASS"
