#!/bin/bash
# The built downloader, stamped with a security key, against signed
# descriptions on the loopback server: a good one is accepted and its files
# are fetched; a tampered one and one signed by another certificate end the
# run right after the description, with no file requested; so does one signed
# by another certificate that carries the signer's certificate text in a
# decoy Signature element outside the signature namespace.
#
#   signature_e2e.sh <bin folder>
#
# The bin folder holds QuillrunDownloader.exe, qrstamp.exe, qrwatch.exe and
# planted_library.dll. Runs with the Wine prefix of scripts/test.sh, whose
# system folder holds the test-only cryptxml.dll (the cryptxml_system
# fixture). Every run has a cryptxml.dll planted beside the program, which
# leaves a marker when loaded: none may appear, while the good description
# still verifies through the system folder's library.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."

[ "${1:-}" = --inside ] || [ -f "${1:-}/planted_library.dll" ] ||
    { echo "planted_library.dll is not built in ${1:-}"; exit 1; }
source "$root/tests/fixtures/served-run.sh"
served_run_enter "$@"

sign="$root/tools/qrsign/qrsign.sh"
sample="$root/samples/deployment"

bash "$sign" --new-signer "$work/signer" && bash "$sign" --new-signer "$work/other" || exit 1
deploy() {  # <name> <signer> [description]: the sample deployment with its description signed
    mkdir -p "$work/serve/$1"
    cp -r "$sample/1033" "$work/serve/$1/"
    bash "$sign" --key "$work/$2/signer.key" --cert "$work/$2/signer.crt" \
        "${3:-$sample/version_info.xml}" "$work/serve/$1/version_info.xml" || exit 1
}
deploy good signer
deploy other other
deploy tampered signer
sed -i 's/size="107"/size="108"/' "$work/serve/tampered/version_info.xml"
grep -q 'size="108"' "$work/serve/tampered/version_info.xml" || { echo "tampering failed"; exit 1; }
key="$(certificate_key "$work/serve/good/version_info.xml")"
signer_text="$(sed -n 's:.*<X509Certificate>\([^<]*\)</X509Certificate>.*:\1:p' "$work/serve/good/version_info.xml")"
sed "0,/<product/s:<product:<Signature><KeyInfo><X509Data><X509Certificate>$signer_text</X509Certificate></X509Data></KeyInfo></Signature><product:" \
    "$sample/version_info.xml" >"$work/decoy.xml"
grep -q "$signer_text" "$work/decoy.xml" || { echo "decoy insertion failed"; exit 1; }
deploy decoy other "$work/decoy.xml"

mkdir -p "$work/app"
exe="$work/app/SignatureE2E.exe"
cp "$bin/planted_library.dll" "$work/app/cryptxml.dll" || exit 1
# run <deployment> [arguments...]: stamps the downloader for it and runs it (watch_run).
run() {
    rm -f "$exe"
    "$QR_WINE" "$bin/qrstamp.exe" "$bin/QuillrunDownloader.exe" "$exe" --settings "$(win "$sample/sample.ini")" \
        "installationUrl=http://127.0.0.1:$QR_HTTP_PORT/files/$1/" --key "$key" >/dev/null || {
        fail "$1: stamping failed"
        return
    }
    watch_run "$exe" "$1" "${@:2}"
}

run good
grep -qx "GET /files/good/version_info.xml" "$work/good.requests" || fail "good: description not fetched"
for file in readme.txt bin/sample.dat settings.config.deploy updater/updater.config; do
    grep -qx "GET /files/good/1033/1.0.0/$file" "$work/good.requests" || fail "good: $file not fetched"
done
grep -q "signature\|security key" "$work/good.seen" && fail "good: a signature or key failure was shown"

check_refused() {  # <deployment> <text>
    run "$1"
    grep -qF "$2" "$work/$1.seen" || fail "$1: '$2' not shown"
    [ "$(cat "$work/$1.requests")" = "GET /files/$1/version_info.xml" ] ||
        fail "$1: requests beyond the description"
}
check_refused tampered "Failed to check the signature of version_info.xml (HRESULT = 0x80092109)."
check_refused other "Security error: The security key doesn't match the signature of 'version_info.xml'."
check_refused decoy "Security error: The security key doesn't match the signature of 'version_info.xml'."

[ -e "$work/app/cryptxml.dll.loaded" ] && fail "the cryptxml.dll planted beside the program was loaded"

# The diagnostic log names what the generic key text leaves out: the
# description is signed, but by another certificate than the stamped key's.
run other "/log=$(win "$work/other.log")"
grep -q "description refused: signed by another key" "$work/other.log" ||
    fail "other: the log does not say 'signed by another key': $(cat "$work/other.log" 2>&1)"
run good "/log=$(win "$work/good.log")"
grep -q "signature check of .*version_info.xml: HRESULT 0x00000000" "$work/good.log" ||
    fail "good: the log has no passed signature check: $(cat "$work/good.log" 2>&1)"

served_run_exit "all signature runs as expected"
