#!/bin/bash
# Puts the test-only cryptxml.dll into the system folder of the test prefix,
# where the downloader loads the XML signature API from, or takes it out
# again. Never beside a program: the downloader must not load it from there.
#
#   system_folder.sh install|remove <cryptxml.dll> <pointer size in bytes>
#
# Needs WINEPREFIX (scripts/test.sh sets it).
set -euo pipefail
: "${WINEPREFIX:?run under scripts/test.sh}"
action="$1" dll="$2" pointer="$3"
# A 64-bit prefix keeps the 32-bit system libraries in syswow64.
if [ "$pointer" = 4 ] && [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
    system="$WINEPREFIX/drive_c/windows/syswow64"
else
    system="$WINEPREFIX/drive_c/windows/system32"
fi
case "$action" in
    install) cp "$dll" "$system/cryptxml.dll.qr-tmp" && mv -f "$system/cryptxml.dll.qr-tmp" "$system/cryptxml.dll" ;;
    remove) rm -f "$system/cryptxml.dll" ;;
    *) echo "system_folder.sh: install or remove" >&2; exit 2 ;;
esac
