#!/bin/bash
# A whole downloader run against the two ceilings it is measured by: a
# plain WinInet program fetching the same files with the same 8192-byte
# reads and MD5 checks (the platform's ceiling for this design), and curl +
# md5sum (the host's). All three install the same small package with
# msiexec at the end, so the figure is about everything around the bytes.
#
#   bench/run/run.sh [file count] [MB per file] [runs]   (default 20 x 10 MB, 3 runs)
#
# Makes a deployment of random files with their sizes and MD5 digests plus
# a wixl package, serves it on loopback, stamps a downloader for it, then
# times the three in turns (so load from elsewhere hits all alike); the
# package is removed between runs, outside the timed part. Prints min,
# median and max of each and the ratios of the medians. Not a test.
#
# Xvfb runs no window manager, and Wine's X11 driver waits up to 2 s for
# one whenever a window it has shown is hidden: the downloader hides its
# progress window when the installation starts, so about 1.3 s of each of
# its runs here is that wait, which a desktop does not have.
# QR_BENCH_UNMANAGED=1 measures without it (Wine's "Managed" option off in
# the bench prefix for this run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
cd "$qr_root"
count="${1:-20}"
mb="${2:-10}"
runs="${3:-3}"

build="${QR_BUILD_DIR:-$qr_root/build/bench-$QR_ARCH}"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qr_root/cmake/toolchain-$QR_ARCH-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=ON -DQR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target QuillrunDownloader qrstamp qrwatch plain_fetch -j "$(nproc)" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/qr-bench-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
deploy="$work/deployment"
files="$deploy/1033/1.0.0"
mkdir -p "$files"
msiarch=x86
[ "$QR_ARCH" = x86_64 ] && msiarch=x64
bash tests/fixtures/msi/build.sh "$work/msi" "$msiarch" >/dev/null
cp "$work/msi/testproduct-v1.msi" "$files/Bench.msi"
{
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<application><product language="1033"><version name="1.0.0"><files msi="Bench.msi">'
    for i in $(seq -w 1 "$count"); do
        head -c "$((mb * 1024 * 1024))" /dev/urandom >"$files/part$i.bin"
    done
    for f in "$files"/*; do
        echo "<file size=\"$(stat -c %s "$f")\" hash=\"$(md5sum "$f" | cut -d' ' -f1)\">$(basename "$f")</file>"
    done
    echo '</files></version></product></application>'
} >"$deploy/version_info.xml"

source "$qr_root/scripts/wine-prefix.sh"
qr_prefix_start "$build/wineprefix"
x11_key='HKCU\Software\Wine\X11 Driver'
unmanaged() {
    if [ "$1" = on ]; then
        "$QR_WINE" reg add "$x11_key" /v Managed /d N /f >/dev/null 2>&1
    else
        "$QR_WINE" reg delete "$x11_key" /v Managed /f >/dev/null 2>&1 || true
    fi
}
if [ "${QR_BENCH_UNMANAGED:-}" = 1 ]; then
    unmanaged on
    trap 'unmanaged off; qr_prefix_stop; rm -rf "$work"' EXIT
else
    trap 'qr_prefix_stop; rm -rf "$work"' EXIT
fi

cat >"$work/measure.sh" <<'INNER'
#!/bin/bash
set -euo pipefail
source "$qr_root/scripts/wine-env.sh"
bin="$QR_BENCH_BIN"
work="$QR_BENCH_WORK"
files="$QR_BENCH_DEPLOY/1033/1.0.0"
base="http://127.0.0.1:$QR_HTTP_PORT/files"
product='{7A3E5C21-4B6D-4E8F-9A1B-2C3D4E5F6071}'
"$QR_WINE" "$bin/qrstamp.exe" "$bin/QuillrunDownloader.exe" "$bin/BenchSetup.exe" \
    productName=Bench windowTitle=Bench application=QuillrunBench language=1033 version=1.0.0 \
    "productCode=$product" 'componentCodes={2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F62}' \
    "installationUrl=$base/" >/dev/null
names=("version_info.xml")
for f in "$files"/*; do names+=("1033/1.0.0/$(basename "$f")=$(md5sum "$f" | cut -d' ' -f1)"); done
plain_out="$(winepath -w "$work/plain")"
winmsi="$(winepath -w "$work/plain/Bench.msi")"

now() { date +%s.%N; }
remove_package() { "$QR_WINE" msiexec /x "$product" /quiet >/dev/null 2>&1 || true; }

: >"$work/downloader.txt"; : >"$work/plain.txt"; : >"$work/curl.txt"
remove_package
for _ in $(seq "$QR_BENCH_RUNS"); do
    start=$(now)
    "$QR_WINE" "$bin/qrwatch.exe" --timeout 900 "$bin/BenchSetup.exe" >"$work/watch.log"
    end=$(now)
    if ! tr -d '\r' <"$work/watch.log" | grep -q "exit code: 0$"; then
        echo "the downloader run did not succeed:" >&2
        cat "$work/watch.log" >&2
        exit 1
    fi
    echo "$end - $start" | bc -l >>"$work/downloader.txt"
    remove_package

    rm -rf "$work/plain"; mkdir -p "$work/plain"
    start=$(now)
    "$QR_WINE" "$bin/plain_fetch.exe" "$base/" "$plain_out" "${names[@]}"
    "$QR_WINE" msiexec /i "$winmsi" /quiet
    end=$(now)
    echo "$end - $start" | bc -l >>"$work/plain.txt"
    remove_package

    rm -rf "$work/curl"; mkdir -p "$work/curl"
    start=$(now)
    curl -s -o "$work/curl/version_info.xml" "$base/version_info.xml"
    for f in "$files"/*; do
        curl -s -o "$work/curl/$(basename "$f")" "$base/1033/1.0.0/$(basename "$f")"
        md5sum "$work/curl/$(basename "$f")" >/dev/null
    done
    "$QR_WINE" msiexec /i "$(winepath -w "$work/curl/Bench.msi")" /quiet
    end=$(now)
    echo "$end - $start" | bc -l >>"$work/curl.txt"
    remove_package
done

stats() { sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "downloader run, s (min median max):     $(stats "$work/downloader.txt")"
echo "plain WinInet program, s:               $(stats "$work/plain.txt")"
echo "curl + md5sum, s:                       $(stats "$work/curl.txt")"
printf 'ratio downloader/plain WinInet: %.2f (aim: at most 1.3); downloader/curl: %.2f\n' \
    "$(echo "$(median "$work/downloader.txt") / $(median "$work/plain.txt")" | bc -l)" \
    "$(echo "$(median "$work/downloader.txt") / $(median "$work/curl.txt")" | bc -l)"
INNER
chmod +x "$work/measure.sh"
echo "== $count files of $mb MB, $runs runs$([ "${QR_BENCH_UNMANAGED:-}" = 1 ] && echo ", unmanaged windows")"
QR_BENCH_BIN="$build/bin" QR_BENCH_WORK="$work" QR_BENCH_DEPLOY="$deploy" QR_SERVE_DIR="$deploy" \
    QR_BENCH_RUNS="$runs" qr_root="$qr_root" \
    bash "$qr_root/tests/fixtures/with-server.sh" "$work/measure.sh"
