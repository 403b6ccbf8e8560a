#!/bin/bash
# Every benchmark figure, one line each, measured side by side in this run:
# the whole downloader run against a plain WinInet program and against
# curl + md5sum, the HTTP layer against a plain WinInet loop, the MD5 file
# digest against md5sum, XML parsing, start-up, and the exe's size.
# Figures, never tests: nothing here fails on a slow result.
#
#   bench/run-all.sh [runs]          (default 5 runs per figure)
# QR_BENCH_FILES / QR_BENCH_MB size the whole run (default 20 files x 10 MB).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-env.sh"
cd "$qr_root"
runs="${1:-5}"
build="${QR_BUILD_DIR:-$qr_root/build/bench-$QR_ARCH}"

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qr_root/cmake/toolchain-$QR_ARCH-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=ON -DQR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target QuillrunDownloader qrstamp qrwatch plain_fetch \
    md5_bench http_bench xml_parse_bench startup_bench plain_window >/dev/null

# min median max of the numbers on stdin.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "== $(date -u +%Y-%m-%d), $(nproc) cores, $QR_ARCH build under $("$QR_WINE" --version)"

echo "-- size"
bash bench/size.sh >"$build/size.txt"
head -n 1 "$build/size.txt"

echo "-- MD5 file digest against md5sum (256 MiB, warm cache)"
bash bench/digest/run.sh "$build" | tail -n 3

source "$qr_root/scripts/wine-prefix.sh"
qr_prefix_start "$build/wineprefix"
trap qr_prefix_stop EXIT

echo "-- HTTP layer against a plain WinInet loop (100 MB over loopback)"
bash tests/fixtures/with-server.sh "$build/bin/http_bench.exe" 100 "$runs" | tr -d '\r' | tail -n 4

echo "-- XML parse of a 10 MB description (MB/s, min median max over $runs runs)"
for _ in $(seq "$runs"); do "$QR_WINE" "$build/bin/xml_parse_bench.exe" | tr -d '\r'; done >"$build/xml.txt"
echo "fresh document: $(sed -n 's/.*fresh document: .*, \([0-9.]*\) MB\/s.*/\1/p' "$build/xml.txt" | stats)"
echo "reused:         $(sed -n 's/.*re-parse.*: .*, \([0-9.]*\) MB\/s.*/\1/p' "$build/xml.txt" | stats)"

echo "-- start-up (ms, min median max over $runs runs, persistent wineserver)"
# A downloader whose description server never answers keeps its progress
# window up; "/?" ends before any window.
"$QR_WINE" "$build/bin/qrstamp.exe" "$build/bin/QuillrunDownloader.exe" "$build/bin/StartupBench.exe" \
    productName=StartupBench application=StartupBench language=1033 version=1.0.0 visible=true \
    installationUrl=http://127.0.0.1:9/ >/dev/null
# Side by side with the floor: a plain program built the same way showing
# one window with a progress bar (Wine's own start-up is most of both).
window="$("$QR_WINE" "$build/bin/startup_bench.exe" "$build/bin/StartupBench.exe" "$runs" window | tr -d '\r')"
floor="$("$QR_WINE" "$build/bin/startup_bench.exe" "$build/bin/plain_window.exe" "$runs" window | tr -d '\r')"
echo "to the progress window: $window"
echo "plain window program:   $floor"
echo "$window $floor" | awk '{ printf "downloader/plain window: %.2f (medians; goal: the window within 150 ms)\n", $2 / $5 }'
echo "to exit for /?:         $("$QR_WINE" "$build/bin/startup_bench.exe" "$build/bin/StartupBench.exe" "$runs" exit /? | tr -d '\r')"
qr_prefix_stop
trap - EXIT

echo "-- whole run"
QR_BUILD_DIR="$build" bash bench/run/run.sh "${QR_BENCH_FILES:-20}" "${QR_BENCH_MB:-10}" "$runs" | tail -n 4
