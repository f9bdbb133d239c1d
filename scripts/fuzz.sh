#!/bin/sh
# Builds the fuzz targets in the clang sanitizer tree (build-asan, shared
# with scripts/test.sh --sanitize) and runs them.
#
#   scripts/fuzz.sh SECONDS   fuzz every target for that many seconds, from the
#                             seeds and the regression inputs; findings go to
#                             build-asan/findings/<target>/
#   scripts/fuzz.sh --check   run every seed and regression input once (CI)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:?usage: $0 SECONDS | --check}
targets="archive_listing zip_comments rar_headers settings 7z_listing"
. "$root/scripts/build-trees.sh"

"$root/scripts/setup.sh"
export LANG=C.UTF-8 TZ=UTC
configure_address_tree "$root"
build=$address_tree
# shellcheck disable=SC2086
timed "build fuzz targets" cmake --build "$build" --target $(printf 'fuzz_%s ' $targets)

rm -rf "$build/seeds"
"$root/scripts/make-fuzz-seeds.sh" "$build/seeds"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for target in $targets; do
    regressions="$root/fuzz/regressions/$target"
    if [ "$mode" = "--check" ]; then
        inputs=$(find "$build/seeds/$target" "$regressions" -type f 2>/dev/null | sort)
        # shellcheck disable=SC2086
        "$build/fuzz/fuzz_$target" -timeout=10 $inputs || status=1
    else
        corpus="$build/corpus/$target"
        findings="$build/findings/$target"
        mkdir -p "$corpus" "$findings"
        "$build/fuzz/fuzz_$target" -timeout=10 -max_total_time="$mode" -artifact_prefix="$findings/" \
            "$corpus" "$build/seeds/$target" $( [ -d "$regressions" ] && echo "$regressions" ) || status=1
    fi
done
exit $status
