#!/bin/bash
# Publishes a product in one command: stamps the settings into a copy of the
# generic downloader, describes the package folder (with the downloader's
# digest), signs the description, stamps the signer's key, lays out the
# server tree, checks the result and only then moves it into place.
#
#   qrpublish <package folder> --settings <file.ini> --key <signer.key> --cert <signer.crt>
#             --language <lcid> --version <name> --msi <package file> --out <folder>
#             [--setup-name <Setup.exe>] [--downloader <QuillrunDownloader.exe>]
#             [--prerequisite <file>[:<lcid>]]... [--action <file>]...
#             [--product-code <guid>] [--component <guid>] [--scope <scope>]
#             [--icon [<group>=]<file.ico>]... [--version-info <name>=<value>]... [name=value]...
#   qrpublish --check <server folder> <Setup.exe>
#
# Writes <out>/server/version_info.xml, <out>/server/<language>/<version>/...
# and <out>/<Setup.exe>. The output folder must not exist or be empty; on any
# failure nothing is left behind. --check reports every mistake that would
# stop a user's run (or ship the generic sample's identity) with its fix and
# exits 0 only when there is none.
#
# Runs on Linux: qrstamp.exe, qrdescribe.exe and qrcheck.exe are Windows
# console programs run with wine; signing and signature checks use xmlsec1.
# QR_WINE names the wine loader (default: wine); the .exe tools are looked up
# beside this script, or in QR_TOOLS_BIN.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine="${QR_WINE:-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"

usage() {
    sed -n '7,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
fail() {
    echo "qrpublish: $*" >&2
    exit 1
}

find_tools() {
    tools="${QR_TOOLS_BIN:-$here}"
    for t in qrstamp.exe qrdescribe.exe qrcheck.exe; do
        [ -f "$tools/$t" ] || fail "cannot find $t in '$tools' (set QR_TOOLS_BIN to the folder of the built tools)"
    done
    if [ -f "$here/qrsign.sh" ]; then signer="$here/qrsign.sh"; else signer="$here/../qrsign/qrsign.sh"; fi
    [ -f "$signer" ] || fail "cannot find qrsign.sh beside '$here'"
    command -v xmlsec1 >/dev/null || fail "xmlsec1 is not installed (Debian: apt-get install xmlsec1)"
    command -v "$wine" >/dev/null || [ -x "$wine" ] || fail "wine is not installed (the tools are Windows programs)"
}

win() {  # an absolute Windows path for a Unix path, through Wine's Z: drive
    local path
    path="$(realpath -m -- "$1")"
    echo "Z:${path//\//\\}"
}

tool() {  # <tool.exe> [arguments...]: runs a Windows tool; its output is passed on
    "$wine" "$tools/$1" "${@:2}"
}

# check_signature <description>: the XML signature verified with the
# certificate it carries, over the bytes the downloader verifies (CR, LF and
# TAB dropped, a byte-order mark removed). Which certificate is trusted is
# the security key's business (qrcheck compares it).
check_signature() {
    local stripped
    stripped="$(mktemp)"
    python3 - "$1" "$stripped" <<'PY'
import sys
data = bytes(b for b in open(sys.argv[1], "rb").read() if b not in (0x09, 0x0A, 0x0D))
open(sys.argv[2], "wb").write(data[3:] if data.startswith(b"\xef\xbb\xbf") else data)
PY
    local log rc
    log="$(xmlsec1 --verify --insecure "$stripped" 2>&1)"
    rc=$?
    rm -f "$stripped"
    if [ $rc -ne 0 ]; then
        echo "error: the XML signature of version_info.xml does not verify (the description changed after it was"
        echo "       signed, or it was signed in another form); every run stops with \"Failed to check the"
        echo "       signature of version_info.xml (HRESULT = 0x80092109).\" or a similar code"
        echo "  fix: sign the final description with qrsign.sh (or qrpublish) and upload the signed file unchanged"
        echo "$log" | grep -iE 'error|fail' | head -n 3 | sed 's/^/  xmlsec1: /'
        return 1
    fi
}

# run_check <server folder> <Setup.exe>: the whole pre-upload check.
run_check() {
    local server="$1" setup="$2" out rc=0
    [ -d "$server" ] || { echo "error: the server folder '$server' does not exist"; return 1; }
    [ -f "$setup" ] || { echo "error: the setup program '$setup' does not exist"; return 1; }
    out="$(tool qrcheck.exe "$(win "$server")" "$(win "$setup")" | tr -d '\r')"
    rc=${PIPESTATUS[0]}
    [ $rc -le 1 ] || { echo "$out"; echo "error: qrcheck.exe failed to run (exit $rc)"; return 1; }
    grep -v '^signed: yes$' <<<"$out" | sed '/^$/d'
    if grep -qx 'signed: yes' <<<"$out"; then
        check_signature "$server/version_info.xml" || rc=1
    fi
    return $rc
}

if [ "${1:-}" = --check ]; then
    [ $# -eq 3 ] || usage
    find_tools
    if run_check "$2" "$3"; then
        echo "qrpublish: the deployment passes: a user's run gets past the description and finds every listed file"
        exit 0
    fi
    echo "qrpublish: the deployment would fail for your users; fix the errors above before uploading"
    exit 1
fi
case "${1:-}" in ""|-h|--help) usage ;; esac

package="" settings="" key="" cert="" language="" version="" msi="" out="" setup_name="Setup.exe" generic=""
describe_extra=() stamp_extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --settings|--key|--cert|--language|--version|--msi|--out|--setup-name|--downloader|--prerequisite|--action|--product-code|--component|--scope|--icon|--version-info)
            [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a value"
            case "$1" in
                --settings) settings="$2" ;;
                --key) key="$2" ;;
                --cert) cert="$2" ;;
                --language) language="$2" ;;
                --version) version="$2" ;;
                --msi) msi="$2" ;;
                --out) out="$2" ;;
                --setup-name) setup_name="$2" ;;
                --downloader) generic="$2" ;;
                --icon|--version-info)  # branding, for qrstamp; an icon file becomes a Windows path
                    value="$2"
                    if [ "$1" = --icon ]; then
                        case "$value" in
                            108=*|200=*|201=*) value="${value%%=*}=$(win "${value#*=}")" ;;
                            *) value="$(win "$value")" ;;
                        esac
                    fi
                    stamp_extra+=("$1" "$value") ;;
                *) describe_extra+=("$1" "$2") ;;
            esac
            shift 2 ;;
        --*) fail "unknown option '$1'" ;;
        *=*) stamp_extra+=("$1"); shift ;;
        *) [ -z "$package" ] || fail "more than one package folder ('$package' and '$1')"
           package="$1"; shift ;;
    esac
done
[ -n "$package" ] || fail "give the package folder (the content of <language>/<version>/ on the server)"
required() {  # <value> <option>
    [ -n "$1" ] || fail "$2 is required"
}
required "$settings" --settings
required "$key" --key
required "$cert" --cert
required "$language" --language
required "$version" --version
required "$msi" --msi
required "$out" --out
find_tools
[ -n "$generic" ] || generic="$tools/QuillrunDownloader.exe"
[ -d "$package" ] || fail "the package folder '$package' does not exist"
for f in "$settings" "$key" "$cert" "$generic"; do
    [ -f "$f" ] || fail "cannot open '$f': file not found"
    [ -r "$f" ] || fail "cannot read '$f': access denied"
done
case "$setup_name" in */*|*\\*|.*) fail "--setup-name is a file name, got '$setup_name'" ;; esac
case "$setup_name" in *.exe|*.EXE) ;; *) setup_name="$setup_name.exe" ;; esac
case "$version$language" in */*|*\\*|*..*) fail "--language and --version become folder names, got '$language' and '$version'" ;; esac
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
    fail "the output folder '$out' is not empty; give a new folder (nothing is overwritten)"
fi

case "$(realpath -m -- "$out")/" in
    "$(realpath -m -- "$package")"/*) fail "the output folder '$out' is inside the package folder; give a folder outside it" ;;
esac
parent="$(dirname "$(realpath -m -- "$out")")"
mkdir -p "$parent" || fail "cannot create the folder '$parent'"
stage="$(mktemp -d "$parent/.qrpublish.XXXXXX")" || fail "cannot create a work folder in '$parent'"
trap 'rm -rf "$stage"' EXIT
server="$stage/server"
mkdir -p "$server/$language/$version"

echo "qrpublish: 1/5 stamping the settings into $setup_name"
# The command line's language and version win over the settings file's:
# the description is made for them, and the two must agree.
tool qrstamp.exe "$(win "$generic")" "$(win "$stage/$setup_name")" --settings "$(win "$settings")" \
    "${stamp_extra[@]+"${stamp_extra[@]}"}" "language=$language" "version=$version" ||
    fail "stamping the settings failed (see above); nothing was written"

echo "qrpublish: 2/5 describing '$package' with the downloader's digest"
tool qrdescribe.exe "$(win "$package")" "$(win "$stage/unsigned.xml")" --language "$language" \
    --version "$version" --msi "$msi" --downloader "$(win "$stage/$setup_name")" \
    "${describe_extra[@]+"${describe_extra[@]}"}" >/dev/null ||
    fail "describing the package failed (see above); nothing was written"

echo "qrpublish: 3/5 signing the description"
bash "$signer" --key "$key" --cert "$cert" "$stage/unsigned.xml" "$server/version_info.xml" ||
    fail "signing failed (see above); nothing was written"
rm -f "$stage/unsigned.xml"

echo "qrpublish: 4/5 stamping the signer's key"
tool qrstamp.exe "$(win "$stage/$setup_name")" "$(win "$stage/keyed.exe")" \
    --key-from "$(win "$server/version_info.xml")" >/dev/null 2>&1 ||
    fail "stamping the key failed; nothing was written"
mv -f "$stage/keyed.exe" "$stage/$setup_name"
cp -R "$package/." "$server/$language/$version/" || fail "cannot copy the package files; nothing was written"

echo "qrpublish: 5/5 checking the result as a user's run would"
run_check "$server" "$stage/$setup_name" || fail "the result did not pass its check; nothing was written"

[ -d "$out" ] && { rmdir "$out" || fail "cannot replace the empty folder '$out'"; }
mv "$stage" "$out" || fail "cannot move the result to '$out'; nothing was written"
trap - EXIT
echo "qrpublish: wrote $out/$setup_name and $out/server (upload the content of server/ to the installationUrl folder)"
