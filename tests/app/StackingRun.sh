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

sinks() {
    ! floats "$1"
}

# Whether the topmost window, whose id goes to $top, is an alert of a window
# of that name.
alert_above_window_named() {
    top=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*, //')
    owner=$(xprop -id "$top" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
    [ -n "$owner" ] && [ "$(xprop -id "$owner" WM_NAME | sed 's/.*= //')" = "\"$1\"" ]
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
eventually 5 test -s port || fail "the update service did not start"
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
prompt=$(window_named "Software Update") || fail "no update prompt"
start=$(window_named Pelkor) || fail "no start window"
screenshot stacking-launch
above "$prompt" "$start" || fail "the start window lies over the update prompt"

# An archive window opened while the pinned start window is up comes in front.
"$pelkor" sample.zip || fail "the second start failed"
archive=$(window_named sample.zip) || fail "no window named sample.zip"
eventually 10 above "$archive" "$start" || fail "the pinned start window covers the archive window"
screenshot stacking-archive-over-pinned-start
eventually 10 sinks "$start" || fail "the pinned start window floats while the archive window is in front"
# In front again, the start window floats again.
xdotool windowactivate --sync "$start"
eventually 10 floats "$start" || fail "the pinned start window does not float when it is in front"

# Upgrade: the download fails its check; the alert lies above the download
# window, which floats.
xdotool windowactivate --sync "$prompt" key --clearmodifiers space
# The topmost window comes to be the alert, a dialog of the download window.
eventually 20 alert_above_window_named "Software Update" \
    || fail "the failure alert does not lie above the download window"
screenshot stacking-download-failed
xdotool windowactivate --sync "$top" key --clearmodifiers Return
eventually 10 not_shown "$top" || fail "Return left the failure alert open"
kill -0 "$program" || fail "the program ended"
echo "PASS"
