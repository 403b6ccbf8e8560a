#!/bin/bash
# Size of the shipped downloader: the stripped exe and what each library
# contributes to it, read from the linker map. Builds the product alone
# (no tests) for the shipped architecture. A figure, never a test.
# With link-time optimisation (the default) all product code is one object
# of the link; `bench/size.sh -DQR_LTO=OFF` (another build folder through
# QR_BUILD_DIR) splits it by library, as the exe would be without LTO.
#
#   bench/size.sh [extra CMake arguments...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-env.sh"
cd "$qr_root"
arch="${QR_SIZE_ARCH:-i686}"
build="${QR_BUILD_DIR:-$qr_root/build/size-$arch}"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qr_root/cmake/toolchain-$arch-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=OFF -DQR_LINK_MAP=ON "$@" >/dev/null
cmake --build "$build" --target QuillrunDownloader -j "$(nproc)" >/dev/null

exe="$build/bin/QuillrunDownloader.exe"
map="$build/bin/QuillrunDownloader.map"
stripped="$(mktemp)"
trap 'rm -f "$stripped"' EXIT
"${arch/x86_64/x86_64}-w64-mingw32-strip" -o "$stripped" "$exe"
size=$(stat -c %s "$stripped")
printf 'QuillrunDownloader.exe (%s, stripped): %d bytes (%d KiB)\n' "$arch" "$size" "$((size / 1024))"

# Each input section line of the map names its size and the archive member
# (or object) it came from; discarded sections are listed before the memory
# map and do not count.
python3 - "$map" <<'PY'
import re, sys, collections
text = open(sys.argv[1], errors="replace").read()
start = text.find("Linker script and memory map")
text = text[start:] if start >= 0 else text
sizes = collections.Counter()
pending = None
line_re = re.compile(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)")
name_re = re.compile(r"^ (\.\S+)$")
for line in text.splitlines():
    m = name_re.match(line)
    if m:
        pending = m.group(1)
        continue
    m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line) if pending else line_re.match(line)
    pending = None
    if not m:
        continue
    groups = m.groups()
    size, origin = int(groups[-2], 16), groups[-1]
    if size == 0 or int(groups[-3], 16) == 0:
        continue
    lib = re.sub(r"\(.*\)$", "", origin).split("/")[-1]
    if lib.endswith(".lto.o"):
        lib = "(product code, link-time optimised)"
    elif lib.endswith(".obj") or lib.endswith(".o"):
        lib = "(objects of the exe)"
    sizes[lib] += size
total = sum(sizes.values())
for lib, size in sizes.most_common():
    if size >= 1024:
        print(f"  {lib:40s} {size / 1024:8.1f} KiB")
print(f"  {'(sum of mapped sections, unstripped)':40s} {total / 1024:8.1f} KiB")
PY
