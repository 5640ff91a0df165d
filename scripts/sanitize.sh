#!/usr/bin/env bash
# Builds a Debug build under a sanitizer, in a folder of its own, and runs its tests; any report
# fails. "asan": AddressSanitizer with leaks and UndefinedBehaviorSanitizer, the whole suite.
# "tsan": ThreadSanitizer, the tests where threads or processes work at once (concurrency, the
# journal, batch runs, undo). The command-line tests start the instrumented program of that build.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/deps.sh"

kind="${1:-}"
case "$kind" in
asan) sanitize=address ;;
tsan) sanitize=thread ;;
*)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac
BUILD="$ROOT/build-$kind"

# The tests ThreadSanitizer runs, and all they need built.
TSAN_TESTS="tst_concurrency tst_journal tst_undo tst_batchrun tst_history tst_runcontroller"

install_deps
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++-12 \
    -DQINGLAN_SANITIZE="$sanitize" -DQINGLAN_BUILD_BENCH=OFF
if [ "$kind" = asan ]; then
    cmake --build "$BUILD" --parallel "$(nproc)"
else
    cmake --build "$BUILD" --parallel "$(nproc)" --target $TSAN_TESTS
fi

# Tests rerun themselves as nobody (setpriv), and the sanitizer in that process must still read
# its suppressions: copies in a folder anyone can read, wherever the checkout sits.
supp="$(mktemp -d)"
trap 'rm -rf "$supp"' EXIT
cp "$ROOT"/scripts/sanitizers/*.supp "$supp"/
chmod 755 "$supp"
chmod 644 "$supp"/*.supp

cd "$BUILD"
export QT_QPA_PLATFORM=offscreen
if [ "$kind" = asan ]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --output-on-failure --timeout 600
else
    # Qt is not instrumented: see tsan.supp.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$supp/tsan.supp"
    ctest --output-on-failure --timeout 600 -R "^($(echo $TSAN_TESTS | tr ' ' '|'))\$"
fi
