#!/bin/bash
# The publisher's workflow end to end: stamp the settings, build the
# description with qrdescribe (listing the downloader's digest), sign it with
# qrsign, stamp the key with qrstamp --key-from, serve it on loopback and run
# the downloader. It must accept the description, fetch and place every
# listed file and install the package: the sample product (built with wixl
# into $QR_MSI_DIR), whose loader manifest then names this deployment. The
# same program signed with Authenticode afterwards (as publishers do, with
# osslsigncode here) is accepted as well. A downloader changed after the
# description was built is refused before any file is fetched, signed or
# not.
#
#   publish_e2e.sh <bin folder>
#
# The bin folder holds QuillrunDownloader.exe, qrstamp.exe, qrdescribe.exe and
# qrwatch.exe. Runs with the Wine prefix of scripts/test.sh, whose system
# folder holds the test-only cryptxml.dll (the cryptxml_system fixture).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."

source "$root/tests/fixtures/served-run.sh"
served_run_enter "$@"

wine_tool() {  # <tool.exe> [arguments...]: runs a tool from the bin folder, stops the test on failure
    "$QR_WINE" "$bin/$1" "${@:2}" || { echo "FAIL: $* (exit $?)"; exit 1; }
}

url="http://127.0.0.1:$QR_HTTP_PORT/files/pub/"
package="$work/serve/pub/1033/1.0.0"
mkdir -p "$package"
cp -r "$root/samples/deployment/1033/1.0.0/." "$package/"
cp "${QR_MSI_DIR:?names the folder of the sample package}/SampleProduct.msi" "$package/PublishE2E.msi"
sample_code="{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"
remove_sample() { "$QR_WINE" msiexec /x "$sample_code" /quiet >/dev/null 2>&1; }
remove_sample
listed=(readme.txt bin/sample.dat settings.config.deploy updater/updater.config PublishE2E.msi)

exe="$bin/PublishE2E.exe" keyed="$bin/PublishE2EKeyed.exe" changed="$bin/PublishE2EChanged.exe"
signed="$bin/PublishE2ESigned.exe" signed_changed="$bin/PublishE2ESignedChanged.exe"
trap 'rm -f "$exe" "$keyed" "$changed" "$signed" "$signed_changed"; remove_sample' EXIT
rm -f "$exe" "$keyed" "$changed" "$signed" "$signed_changed"

# 1. The deployment settings first: they are part of the program's digest.
wine_tool qrstamp.exe "$bin/QuillrunDownloader.exe" "$exe" \
    --settings "$(win "$root/samples/deployment/sample.ini")" "installationUrl=$url" \
    application=QrPublishE2E id=5e2e5e2e5e2e5e2e5e2e5e2e5e2e5e2e >/dev/null
# 2. The description of the package folder, with the digest of that program.
wine_tool qrdescribe.exe "$(win "$package")" "$(win "$work/unsigned.xml")" --language 1033 --version 1.0.0 \
    --msi PublishE2E.msi --downloader "$(win "$exe")" \
    --component "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}" --scope perMachine >/dev/null
# 3. Signed by the publisher.
bash "$root/tools/qrsign/qrsign.sh" --new-signer "$work/signer" || exit 1
bash "$root/tools/qrsign/qrsign.sh" --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" \
    "$work/unsigned.xml" "$work/serve/pub/version_info.xml" || exit 1
# 4. The key of the signer certificate, stamped last: the digest skips it.
wine_tool qrstamp.exe "$exe" "$keyed" --key-from "$(win "$work/serve/pub/version_info.xml")" >/dev/null
key="$(certificate_key "$work/serve/pub/version_info.xml")"
"$QR_WINE" "$bin/qrstamp.exe" --print "$keyed" | tr -d '\r' | grep -qx "key=$key" ||
    fail "the stamped key is not the SHA-1 of the certificate text ($key)"

# The pre-upload check reads a deployment made with the separate tools too.
# This one keeps the sample's identity (sample.ini holds the generic
# program's product code and component), which is all it may object to.
bash "$bin/qrpublish" --check "$work/serve/pub" "$keyed" >"$work/check.log" 2>&1 &&
    fail "--check passed a downloader with the sample's product code"
grep -q "^error: productCode is still the generic program's value" "$work/check.log" ||
    fail "--check did not name the sample's product code"
grep "^error:" "$work/check.log" | grep -v "is still the generic program's value" &&
    fail "--check found other errors in a good deployment"

watch_run "$keyed" accepted
grep -qx "GET /files/pub/version_info.xml" "$work/accepted.requests" || fail "accepted: description not fetched"
for file in "${listed[@]}"; do
    grep -qx "GET /files/pub/1033/1.0.0/$file" "$work/accepted.requests" || fail "accepted: $file not fetched"
done
[ "$(grep -c . "$work/accepted.requests")" -eq $((${#listed[@]} + 1)) ] ||
    fail "accepted: requests other than the description and the listed files"
grep -q "message box" "$work/accepted.seen" && fail "accepted: a message box appeared"
tr -d '\r' <"$work/accepted.seen" | grep -q "exit code: 0$" || fail "accepted: the run did not end with exit code 0"
# The package was installed and its manifest names this deployment.
manifest="$WINEPREFIX/drive_c/Program Files (x86)/Sample Product/nvxloader.dll.manifest"
[ -f "$manifest" ] || manifest="$WINEPREFIX/drive_c/Program Files/Sample Product/nvxloader.dll.manifest"
grep -qF "<application>qrpublishe2e</application>" "$manifest" 2>/dev/null ||
    fail "accepted: the installed product's manifest does not name the deployment"
grep -qF "<installationUrl>$url</installationUrl>" "$manifest" 2>/dev/null ||
    fail "accepted: the installed product's manifest lacks the installation URL"
remove_sample

# 5. Signed with Authenticode after it was described: the digest leaves out
# what the signature adds (CheckSum, the certificate-table entry, the table).
osslsigncode sign -certs "$work/signer/signer.crt" -key "$work/signer/signer.key" -n "Publish E2E" \
    -in "$keyed" -out "$signed" >"$work/osslsigncode.log" 2>&1 || { cat "$work/osslsigncode.log"; fail "osslsigncode failed"; }
[ "$(stat -c %s "$signed")" -gt "$(stat -c %s "$keyed")" ] || fail "signed: osslsigncode added no signature"
watch_run "$signed" signed
for file in "${listed[@]}"; do
    grep -qx "GET /files/pub/1033/1.0.0/$file" "$work/signed.requests" || fail "signed: $file not fetched"
done
grep -q "message box" "$work/signed.seen" && fail "signed: a message box appeared"
tr -d '\r' <"$work/signed.seen" | grep -q "exit code: 0$" || fail "signed: the run did not end with exit code 0"
remove_sample

# A signed program with one byte changed outside the signature (in the DOS
# stub's text, which never runs) is still refused.
python3 - "$signed" "$signed_changed" <<'PY' || fail "signed-changed: could not change the program"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"This program cannot be run in DOS mode")
if at < 0:
    sys.exit("no DOS stub text")
data[at] = ord("t")
open(sys.argv[2], "wb").write(data)
PY
watch_run "$signed_changed" signed-changed
grep -qF "The downloader program does not match 'version_info.xml' (its digest differs); download the setup program again." \
    "$work/signed-changed.seen" || fail "signed-changed: the integrity failure was not shown"
[ "$(cat "$work/signed-changed.requests")" = "GET /files/pub/version_info.xml" ] ||
    fail "signed-changed: requests beyond the description"

# A downloader whose settings changed after the description was built.
wine_tool qrstamp.exe "$keyed" "$changed" "productName=Changed After Signing" >/dev/null
watch_run "$changed" changed
grep -qF "The downloader program does not match 'version_info.xml' (its digest differs); download the setup program again." \
    "$work/changed.seen" || fail "changed: the integrity failure was not shown"
[ "$(cat "$work/changed.requests")" = "GET /files/pub/version_info.xml" ] ||
    fail "changed: requests beyond the description"

served_run_exit "the published deployment ran as expected"
