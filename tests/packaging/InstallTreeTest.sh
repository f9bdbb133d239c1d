#!/bin/sh
# Installs the build into a scratch prefix and checks what the desktop reads
# there: the program, a valid desktop entry whose archive types the file
# managers' extract actions share, the icons at their sizes, the file-manager
# actions, the refreshed desktop database, and a default set with xdg-mime.
#
#   InstallTreeTest.sh BUILD
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
share=$prefix/share

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in \
    bin/pelkor \
    share/kio/servicemenus/pelkor-files.desktop \
    share/kio/servicemenus/pelkor-archives.desktop \
    "share/pelkor/nautilus-scripts/Compress with Pelkor" \
    "share/pelkor/nautilus-scripts/Extract Here with Pelkor" \
    "share/pelkor/nautilus-scripts/Encrypt with Pelkor" \
    "share/pelkor/nautilus-scripts/Decrypt with Pelkor"; do
    [ -x "$prefix/$file" ] || fail "$file is missing or not executable"
done
for verb in compress extract encrypt decrypt; do
    [ -f "$share/nemo/actions/pelkor-$verb.nemo_action" ] || fail "no Nemo action for $verb"
done
[ -f "$share/icons/hicolor/scalable/apps/pelkor.svg" ] || fail "no scalable icon"

# Each PNG is square and of its folder's size.
for size in 16 22 24 32 48 64 128 256; do
    png="$share/icons/hicolor/${size}x${size}/apps/pelkor.png"
    [ -f "$png" ] || fail "no ${size}px icon"
    python3 - "$png" "$size" <<'PY' || fail "the ${size}px icon has the wrong size"
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n"
width, height = struct.unpack(">II", head[16:24])
assert width == height == int(sys.argv[2]), (width, height)
PY
done

entry=$share/applications/pelkor.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'Exec=pelkor %F' "$entry" || fail "the desktop entry does not open files"
for verb in compress extract encrypt decrypt; do
    grep -qx "Exec=pelkor --$verb %F" "$entry" || fail "the desktop entry has no $verb action"
done

# The archive types: the common ones, compressed tars (a double-clicked
# .tar.xz offers Pelkor) and aliases other programs use, but no document that
# is a zip or a compressed file inside; no placeholder left, and the same list
# wherever extracting is offered.
types=$(sed -n 's/^MimeType=//p' "$entry")
for type in application/zip application/x-7z-compressed application/vnd.rar application/x-compressed-tar \
    application/x-xz application/x-cd-image application/x-xz-compressed-tar application/x-bzip-compressed-tar \
    application/x-rar; do
    case ";$types" in *";$type;"*) ;; *) fail "$type is not among the archive types: $types" ;; esac
done
for type in application/vnd.oasis.opendocument.text application/epub+zip application/x-gzpdf; do
    case ";$types" in *";$type;"*) fail "$type is among the archive types: $types" ;; esac
done
case "$types" in *@*|*octet-stream*) fail "unexpected archive types: $types" ;; esac
[ "$(sed -n 's/^MimeType=//p' "$share/kio/servicemenus/pelkor-archives.desktop")" = "$types" ] \
    || fail "Dolphin's extract action offers other types"
[ "$(sed -n 's/^Mimetypes=//p' "$share/nemo/actions/pelkor-extract.nemo_action")" = "$types" ] \
    || fail "Nemo's extract action offers other types"

# Installing for the person refreshed the desktop database.
grep -q '^application/zip=.*pelkor.desktop' "$share/applications/mimeinfo.cache" \
    || fail "the desktop database was not refreshed"

# A Nautilus script hands every selected name to the program after its verb,
# as one argument each, even one that looks like an option.
stub=$scratch/stub
mkdir -p "$stub"
printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n' >"$stub/pelkor"
chmod +x "$stub/pelkor"
handed=$(PATH="$stub:$PATH" "$share/pelkor/nautilus-scripts/Encrypt with Pelkor" "a b.txt" "-v")
[ "$handed" = "$(printf -- '--encrypt\n--\na b.txt\n-v')" ] || fail "the Nautilus script handed over: $handed"

# The README's way of making Pelkor the default for zip archives.
export XDG_DATA_DIRS="$share:/usr/share"
xdg-mime default pelkor.desktop application/zip
[ "$(xdg-mime query default application/zip)" = pelkor.desktop ] || fail "xdg-mime does not name Pelkor"

echo PASS
