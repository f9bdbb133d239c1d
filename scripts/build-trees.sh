# Sourced by the scripts that build Pelkor: what they share.

# timed NAME COMMAND...: runs the command and says how long it took.
timed() {
    timed_name=$1
    shift
    timed_start=$(date +%s)
    timed_status=0
    "$@" || timed_status=$?
    echo "== $timed_name: $(($(date +%s) - timed_start)) s" >&2
    return $timed_status
}

# The one clang tree with AddressSanitizer, UndefinedBehaviorSanitizer and
# the fuzzer's coverage: it runs the engine tests and every fuzz seed, so the
# libraries are compiled once for both. Sets address_tree.
configure_address_tree() {
    address_tree=$1/build-asan
    timed "configure build-asan" env CC=clang CXX=clang++ cmake -S "$1" -B "$address_tree" -G Ninja \
        -DCMAKE_BUILD_TYPE=Debug -DPELKOR_FUZZ=ON "-DPELKOR_SANITIZE=address;undefined;fuzzer-no-link"
}
