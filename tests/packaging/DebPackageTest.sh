#!/bin/sh
# Builds the .deb from the build folder and checks its control fields and
# contents with dpkg-deb: run-time dependencies only, and the installed tree
# under /usr without the caches dpkg's triggers make.
#
#   DebPackageTest.sh BUILD
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(find "$out" -maxdepth 1 -name 'pelkor_*.deb')
[ -n "$deb" ] || fail "cpack made no pelkor .deb"

[ "$(dpkg-deb -f "$deb" Package)" = pelkor ] || fail "wrong package name"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6network6 libarchive13 libqt6keychain1 7zip qt6-qpa-plugins libqt6svg6; do
    case ", $depends," in *", $package"[\ ,]*) ;; *) fail "$package is not a dependency: $depends" ;; esac
done
case "$depends" in *-dev*|*cmake*|*build-essential*) fail "a build tool is a dependency: $depends" ;; esac

# The paths of the listing, which may hold spaces.
contents=$(dpkg-deb -c "$deb" | sed 's|^.* \./|./|')
for file in ./usr/bin/pelkor ./usr/share/applications/pelkor.desktop \
    ./usr/share/icons/hicolor/scalable/apps/pelkor.svg ./usr/share/icons/hicolor/48x48/apps/pelkor.png \
    ./usr/share/kio/servicemenus/pelkor-archives.desktop ./usr/share/nemo/actions/pelkor-extract.nemo_action \
    "./usr/share/pelkor/nautilus-scripts/Extract Here with Pelkor"; do
    echo "$contents" | grep -qx "$file" || fail "$file is not in the package"
done
echo "$contents" | grep -Eq 'mimeinfo.cache|icon-theme.cache' && fail "the package holds a desktop cache"
echo "$contents" | grep -v '^\./usr/' | grep -qvx '\./' && fail "the package installs outside /usr"
echo PASS
