#!/bin/bash
# Second half of the demo, run by with-server.sh once the loopback server
# is up (QR_HTTP_PORT is its port).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
bin="$QR_DEMO_BIN"
url="http://127.0.0.1:$QR_HTTP_PORT/files/"
product_code="{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"

echo "== stamping SampleSetup.exe for $url"
rm -f "$bin/SampleSetup.exe"
"$QR_WINE" "$bin/qrstamp.exe" "$bin/QuillrunDownloader.exe" "$bin/SampleSetup.exe" \
    --settings "$(winepath -w "$qr_root/samples/deployment/sample.ini" 2>/dev/null || echo "Z:$qr_root/samples/deployment/sample.ini")" \
    "installationUrl=$url"

# A product left by an earlier demo goes first, so every demo installs.
"$QR_WINE" msiexec /x "$product_code" /quiet >/dev/null 2>&1 || true

marker="$(mktemp)"
echo "== running SampleSetup.exe"
"$QR_WINE" "$bin/qrwatch.exe" --timeout 120 "$bin/SampleSetup.exe" || true

# The package installs per machine: a 32-bit program's Program Files.
installed="$WINEPREFIX/drive_c/Program Files (x86)/Sample Product"
[ -d "$installed" ] || installed="$WINEPREFIX/drive_c/Program Files/Sample Product"
echo "== installed files (${installed#"$WINEPREFIX/"})"
if [ -d "$installed" ]; then
    (cd "$installed" && find . -type f | sed 's|^\./||' | sort)
    echo "== the msi section of nvxloader.dll.manifest after the run"
    sed -n '/<msi>/,/<\/msi>/p' "$installed/nvxloader.dll.manifest" | tr -d '\r'
else
    echo "(nothing installed)"
fi
echo "== InstallLocation of the uninstall entry"
"$QR_WINE" reg query "$uninstall_key" /v InstallLocation /reg:32 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *InstallLocation *REG_SZ *//p' || echo "(no uninstall entry)"

echo "== other files the run left in the Wine prefix (the exit clean-up removes the cache folder)"
find "$WINEPREFIX/drive_c" -type f -newer "$marker" -ipath '*sampleproduct*' 2>/dev/null | sed "s|$WINEPREFIX/||" || true
rm -f "$marker"
