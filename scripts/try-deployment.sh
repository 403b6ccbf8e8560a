#!/bin/bash
# Tries a published deployment before it is uploaded: serves the server
# folder on loopback, runs the setup program under Wine on a virtual
# display and prints what happened: each request it made, the progress
# window, every message box (answered with its default button), the exit
# code and whether the product is registered as installed.
#
#   scripts/try-deployment.sh <server folder> <Setup.exe>
#
# The setup program is run exactly as shipped, so its digest still matches
# the description: a loopback HTTP proxy (given to Wine's WinInet through
# http_proxy) answers every request below the stamped installationUrl from
# the server folder. That works for an http:// installationUrl; an https://
# one cannot be answered locally without a certificate for your host, so
# publish a trial build with an http:// address to try it here.
#
# Wine has no cryptxml.dll, which checking a signed description needs. This
# script installs the TEST-ONLY stand-in from tests/standins/cryptxml into
# the system folder of its own Wine prefix (build/try-<arch>/try-wineprefix),
# never into yours and never beside the program. Real Windows brings its
# own cryptxml.dll; the stand-in is never shipped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

[ $# -eq 2 ] || { sed -n '8p' "$0" | sed 's/^# *//' >&2; exit 2; }
server="$(realpath -- "$1")" setup="$(realpath -- "$2")"
[ -f "$server/version_info.xml" ] || { echo "try-deployment: '$1' holds no version_info.xml" >&2; exit 1; }
[ -f "$setup" ] || { echo "try-deployment: '$2' does not exist" >&2; exit 1; }

# The program's architecture decides the loader and the system folder.
machine="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(4096); o=struct.unpack_from("<I",d,0x3c)[0]; print(hex(struct.unpack_from("<H",d,o+4)[0]))' "$setup")"
case "$machine" in
    0x14c) arch=i686 ;;
    0x8664) arch=x86_64 ;;
    *) echo "try-deployment: '$2' is not a Windows program for x86 or x64" >&2; exit 1 ;;
esac
if [ "$arch" != "$QR_ARCH" ]; then
    echo "try-deployment: '$2' is a $arch program, but this host runs $QR_ARCH programs under Wine" >&2
    echo "  (a host without 32-bit support needs a program built with the x86_64 preset to try it)" >&2
    exit 1
fi

build="${QR_BUILD_DIR:-$qr_root/build/try-$QR_ARCH}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$qr_root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$qr_root/cmake/toolchain-$QR_ARCH-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQR_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target qrstamp qrwatch cryptxml -j "$(nproc)" >/dev/null

source "$qr_root/scripts/wine-prefix.sh"
# A prefix of its own, so the stand-in never reaches the test or demo prefix.
qr_prefix_start "${QR_TRY_PREFIX:-$build/try-wineprefix}"
work="$(mktemp -d)"
proxy_pid=""
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null
    qr_prefix_stop
    rm -rf "$work"
}
trap cleanup EXIT

# 64-bit prefix: system32 holds 64-bit DLLs, syswow64 the 32-bit ones.
if [ "$QR_ARCH" = i686 ] && [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
    system="$WINEPREFIX/drive_c/windows/syswow64"
else
    system="$WINEPREFIX/drive_c/windows/system32"
fi
cp "$build/standins/cryptxml/cryptxml.dll" "$system/cryptxml.dll"
echo "== installed the TEST-ONLY cryptxml.dll stand-in into ${system#"$WINEPREFIX"/} of $WINEPREFIX"

"$QR_WINE" "$build/bin/qrstamp.exe" --print "Z:${setup//\//\\}" | tr -d '\r' >"$work/settings.txt"
setting() { sed -n "s/^$1=//p" "$work/settings.txt"; }
url="$(setting installationUrl)"
echo "== $(basename "$setup"): installationUrl=$url language=$(setting language) version=$(setting version)"
case "$url" in
    http://*) ;;
    *) echo "try-deployment: the installationUrl is not an http:// address; see the note at the top of this script" >&2
       exit 1 ;;
esac

# The proxy: requests below the installation URL are answered from the
# server folder, anything else gets 502. One line per request on stdout.
python3 - "$url" "$server" "$work/port" <<'PY' &
import http.server, os, sys, urllib.parse
base, root, port_file = sys.argv[1], sys.argv[2], sys.argv[3]
def normal(url):  # scheme://host:port/path with the default port written out
    u = urllib.parse.urlsplit(url)
    port = u.port or {"http": 80, "https": 443}.get(u.scheme.lower(), 0)
    return "%s://%s:%d%s" % (u.scheme.lower(), (u.hostname or "").lower(), port, u.path)
base = normal(base if base.endswith("/") else base + "/")
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def answer(self, body):
        url = self.path
        status, data = 502, b""
        asked = normal(url)
        if asked.lower().startswith(base.lower()):
            rel = urllib.parse.unquote(asked[len(base):])
            path = os.path.realpath(os.path.join(root, rel.replace("\\", "/")))
            if path.startswith(os.path.realpath(root) + os.sep) and os.path.isfile(path):
                status, data = 200, open(path, "rb").read()
            else:
                status = 404
        print("request: %s %s -> %d (%d bytes)" % (self.command, url, status, len(data)), flush=True)
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data)
    def do_GET(self):
        self.answer(True)
    def do_HEAD(self):
        self.answer(False)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
proxy_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "try-deployment: the loopback proxy did not start" >&2; exit 1; }

echo "== running $(basename "$setup") (requests go through the loopback proxy on port $(cat "$work/port"))"
cp "$setup" "$work/$(basename "$setup")"
http_proxy="http://127.0.0.1:$(cat "$work/port")" no_proxy="" \
    "$QR_WINE" "$build/bin/qrwatch.exe" --timeout 300 "Z:${work//\//\\}\\$(basename "$setup")" || true

code="$(setting productCode)"
uninstall="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
# An x86 package registers in the 32-bit view of a 64-bit prefix.
if "$QR_WINE" reg query "$uninstall" >/dev/null 2>&1 || "$QR_WINE" reg query "$uninstall" /reg:32 >/dev/null 2>&1; then
    echo "== installed: the product $code is registered in this prefix"
else
    echo "== installed: the product $code is not registered in this prefix"
fi
