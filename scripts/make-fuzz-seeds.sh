#!/bin/sh
# Writes small seed inputs for every fuzz target into the given folder:
#   <folder>/archive_listing, zip_comments, rar_headers, settings, 7z_listing
set -eu
out=$(mkdir -p "$1" && cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures="${PELKOR_FIXTURES_DIR:-$root/../shared/fixtures}"
mkdir -p "$out/archive_listing" "$out/zip_comments" "$out/rar_headers" "$out/settings" "$out/7z_listing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
mkdir -p tree/sub
printf 'hello\n' > tree/a.txt
printf 'more text\n' > tree/sub/b.txt
ln -s a.txt tree/link

for format in zip ustar pax cpio iso9660 7zip xar; do
    bsdtar -cf "$out/archive_listing/tree.$format" --format "$format" tree
done
for filter in gzip bzip2 xz lzma lzip lz4 zstd; do
    bsdtar -cf "$out/archive_listing/tree.tar.$filter" --format ustar "--$filter" tree
    bsdtar -cf "$out/archive_listing/single.$filter" --format raw "--$filter" tree/a.txt
done
bsdtar -cf "$out/archive_listing/single.Z" --format raw -Z tree/a.txt
bsdtar -cf "$out/archive_listing/single.uu" --format raw --uuencode tree/a.txt
bsdtar -cf "$out/archive_listing/tree.ar" --format ar tree/a.txt
zip -q -P secret "$out/archive_listing/encrypted.zip" tree/a.txt
for sample in "$fixtures"/other/* "$fixtures"/rar/*.rar; do
    [ -f "$sample" ] && cp "$sample" "$out/archive_listing/"
done

python3 - "$out/zip_comments" <<'PYTHON'
import sys, zipfile
folder = sys.argv[1]
with zipfile.ZipFile(folder + "/comments.zip", "w") as z:
    z.comment = b"archive comment"
    z.writestr("first.txt", "1")
    second = zipfile.ZipInfo("second.txt"); second.comment = b"entry comment"
    z.writestr(second, "2")
with zipfile.ZipFile(folder + "/zip64.zip", "w") as z:
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(b"x" * 100)
PYTHON
cp "$out"/archive_listing/tree.zip "$out/zip_comments/"

for sample in "$fixtures"/rar/*.rar; do
    [ -f "$sample" ] && cp "$sample" "$out/rar_headers/"
done
printf 'Rar!\032\007\001\000' > "$out/rar_headers/signature5"
printf 'Rar!\032\007\000' > "$out/rar_headers/signature4"

# What the 7z engine prints when it lists: plain, encrypted, with headers encrypted.
7zz a -bso0 -bsp0 plain.7z tree
7zz a -bso0 -bsp0 -pseed encrypted.7z tree
7zz a -bso0 -bsp0 -pseed -mhe=on hidden.7z tree
for archive in plain encrypted; do
    7zz l -slt -pseed "$archive.7z" > "$out/7z_listing/$archive.txt" 2>&1 || true
done
7zz l -slt -pwrong hidden.7z > "$out/7z_listing/hidden-wrong-password.txt" 2>&1 || true

cat > "$out/settings/settings.json" <<'JSON'
{"bool": {"type": "bool", "value": true}, "int": {"type": "int", "value": "-5"},
 "uint": {"type": "uint", "value": "18446744073709551615"}, "double": {"type": "double", "value": 1.5},
 "text": {"type": "text", "value": "x"}, "texts": {"type": "texts", "value": ["a", "b"]},
 "bytes": {"type": "bytes", "value": "AAEC"}, "map": {"type": "map", "value": {"/a": "AAEC"}}}
JSON
