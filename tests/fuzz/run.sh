#!/bin/bash
# Builds the portable cores as libFuzzer targets (host clang, ASan, UBSan)
# and runs each over its corpus in tests/fuzz/corpus/<target>/.
#   tests/fuzz/run.sh            regression: every target for a few seconds
#   tests/fuzz/run.sh --long     at least 10^7 executions per target
#   tests/fuzz/run.sh --long fuzz_xml   one target only
# QR_FUZZ_DIR picks the build folder (default build/fuzz); QR_FUZZ_SECONDS
# the time per target in the regression mode. New inputs found go to the
# build folder, never into the committed corpus; a crash leaves its input
# in <build>/artifacts/ and fails the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QR_FUZZ_DIR:-$root/build/fuzz}"
seconds="${QR_FUZZ_SECONDS:-4}"
long=0
if [ "${1:-}" = "--long" ]; then
    long=1
    shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_xml fuzz_description fuzz_pipe_buffer fuzz_command_line fuzz_progress_record)

CXX="${CXX:-clang++}" cmake -S "$root/tests/fuzz/host" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "${QR_JOBS:-2}" >/dev/null

mkdir -p "$build/artifacts"
failed=0
for target in "${targets[@]}"; do
    corpus="$root/tests/fuzz/corpus/${target#fuzz_}"
    found="$build/found/${target#fuzz_}"
    mkdir -p "$found"
    # Long runs keep inputs small (a few KiB cover every construct) so the
    # executions go to variety rather than to ever longer texts.
    if [ $long -eq 1 ]; then
        limit=(-runs=10000000 -max_len=4096)
    else
        limit=(-max_total_time="$seconds" -max_len=65536)
    fi
    log="$build/$target.log"
    status=0
    "$build/$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$found" "$corpus" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    seconds_spent="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
    if [ $status -eq 0 ]; then
        echo "$target: ${runs:-?} executions in ${seconds_spent:-?} s, crashes 0"
    else
        echo "$target: FAILED (exit $status) after ${runs:-?} executions; see $log"
        grep -m1 -A12 "ERROR\|runtime error\|deadly signal" "$log" || tail -20 "$log"
        failed=1
    fi
done
exit $failed
