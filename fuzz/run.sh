#!/usr/bin/env bash
# Builds the fuzzers with clang and libFuzzer (fuzz/CMakeLists.txt) and runs each for
# FUZZ_SECONDS (default 60) seconds, on seeds made from the tests' fixtures and the hand-made
# ones under fuzz/seeds. FUZZ_TARGETS picks some of them. Exits non-zero on any finding (a
# crash, a leak, undefined behaviour, a property that failed); libFuzzer saves the input under
# fuzz/build/findings (FUZZ_BUILD names another build folder).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
FUZZ_TARGETS="${FUZZ_TARGETS:-html charset engine pattern pairfile jobfile journal}"
BUILD="${FUZZ_BUILD:-$ROOT/fuzz/build}"

# The project's packages, and clang with its run-time libraries (libFuzzer among them).
. "$ROOT/scripts/deps.sh"
PACKAGES="$PACKAGES clang libclang-rt-14-dev python3"
install_deps

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for target in $FUZZ_TARGETS; do
    targets+=(--target "fuzz_$target")
done
cmake --build "$BUILD" --parallel "$(nproc)" "${targets[@]}"

# A leak inside Qt's JSON parser is Qt's (see lsan.supp); any other leak is a finding.
export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
failed=()
summary=()
for target in $FUZZ_TARGETS; do
    seeds="$BUILD/seeds/$target"
    corpus="$BUILD/corpus/$target"
    findings="$BUILD/findings"
    rm -rf "$seeds"
    mkdir -p "$seeds" "$corpus" "$findings"
    python3 "$ROOT/fuzz/corpus.py" "$ROOT" "$target" "$seeds" >/dev/null
    cp "$ROOT/fuzz/seeds/$target/"* "$seeds/" 2>/dev/null || true
    log="$BUILD/$target.log"
    echo "== $target: $(ls "$seeds" | wc -l) seeds, $FUZZ_SECONDS s"
    # The suppression needs whole stacks, which Qt (built without frame pointers) gives
    # only to the slow unwinder: only the job files' fuzzer parses JSON.
    unwind=""
    if [ "$target" = jobfile ]; then
        unwind="fast_unwind_on_malloc=0"
    fi
    status=0
    ASAN_OPTIONS="${unwind}${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$BUILD/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    summary+=("$target: ${runs:-?} executions")
    if [ "$status" != 0 ]; then
        failed+=("$target")
        grep -E 'property failed|ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -n 20 "$log" >&2
    fi
done

printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in $BUILD/findings, logs in $BUILD/<target>.log)" >&2
    exit 1
fi
