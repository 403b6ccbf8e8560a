#!/bin/bash
# qrpublish end to end: one command publishes a package folder; the output
# is served on loopback and its setup program run, which must accept the
# description and fetch every listed file. Then each publishing mistake is
# made on a copy of that good deployment and `qrpublish --check` must name
# it; and inputs qrpublish cannot use must leave nothing behind.
#
#   qrpublish_e2e.sh <bin folder>
#
# The bin folder holds qrpublish with the tools it runs and qrwatch.exe. Runs
# with the Wine prefix of scripts/test.sh, whose system folder holds the
# test-only cryptxml.dll (the cryptxml_system fixture).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."

source "$root/tests/fixtures/served-run.sh"
served_run_enter "$@"

publish() {  # qrpublish with this run's signer and a fresh output; extra arguments at the end
    bash "$bin/qrpublish" "$work/package" --settings "$work/product.ini" --key "$work/signer/signer.key" \
        --cert "$work/signer/signer.crt" --language 1033 --version 2.0.1 --msi Contoso.msi "$@"
}
stamp() {  # <exe> name=value...: restamps a program in place
    "$QR_WINE" "$bin/qrstamp.exe" "$(win "$1")" "$(win "$1.new")" "${@:2}" >/dev/null 2>&1 &&
        mv -f "$1.new" "$1"
}

url="http://127.0.0.1:$QR_HTTP_PORT/files/contoso/"
mkdir -p "$work/package"
cp -r "$root/samples/deployment/1033/1.0.0/." "$work/package/"
# The sample product's package (built with wixl into $QR_MSI_DIR) stands in
# for Contoso's: the run installs it.
cp "${QR_MSI_DIR:?names the folder of the sample package}/SampleProduct.msi" "$work/package/Contoso.msi"
sample_code="{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"
sample_installed() { "$QR_WINE" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$sample_code" /reg:32 >/dev/null 2>&1; }
remove_sample() { "$QR_WINE" msiexec /x "$sample_code" /quiet >/dev/null 2>&1; }
remove_sample
listed=(Contoso.msi bin/sample.dat readme.txt settings.config.deploy updater/updater.config)
cat >"$work/product.ini" <<INI
productName=Contoso Add-in
windowTitle=Contoso Add-in Setup
application=QrPublishContoso
installationUrl=$url
productCode={C0C0C0C0-1111-4222-8333-444455556666}
componentCodes={C0C0C0C0-7777-4888-9999-AAAABBBBCCCC}
id=c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0
hostApplications=Word
INI
bash "$bin/qrsign.sh" --new-signer "$work/signer" || exit 1
bash "$bin/qrsign.sh" --new-signer "$work/other" || exit 1

# ---- publish, serve, run ----------------------------------------------------
# Branded as well: the run below shows the start-up check still passes.
publish --out "$work/out" --setup-name ContosoSetup.exe --icon "$root/resources/warning.ico" \
    --version-info CompanyName=Contoso --version-info "FileDescription=Contoso Add-in Setup" \
    >"$work/publish.log" 2>&1 ||
    { cat "$work/publish.log"; fail "qrpublish failed on a good package"; }
[ -f "$work/out/ContosoSetup.exe" ] && [ -f "$work/out/server/version_info.xml" ] ||
    fail "qrpublish did not write <out>/ContosoSetup.exe and <out>/server/version_info.xml"
for file in "${listed[@]}"; do
    cmp -s "$work/package/$file" "$work/out/server/1033/2.0.1/$file" || fail "published: $file is not in the server tree"
done
[ "$(ls -A "$work/out")" = "$(printf 'ContosoSetup.exe\nserver')" ] || fail "published: stray files: $(ls -A "$work/out")"
ls -a "$work" | grep -q '^\.qrpublish' && fail "published: a work folder was left beside the output"
grep -q '<Signature' "$work/out/server/version_info.xml" || fail "published: the description is not signed"
key="$(certificate_key "$work/out/server/version_info.xml")"
"$QR_WINE" "$bin/qrstamp.exe" --print "$(win "$work/out/ContosoSetup.exe")" | tr -d '\r' >"$work/stamped.txt"
for line in "key=$key" language=1033 version=2.0.1 "installationUrl=$url" "productName=Contoso Add-in"; do
    grep -qxF "$line" "$work/stamped.txt" || fail "published: the setup program does not carry $line"
done

cp -r "$work/out/server" "$work/serve/contoso"
cp "$work/out/ContosoSetup.exe" "$bin/QrPublishContosoSetup.exe"
trap 'rm -f "$bin/QrPublishContosoSetup.exe"; remove_sample' EXIT
watch_run "$bin/QrPublishContosoSetup.exe" published
grep -qx "GET /files/contoso/version_info.xml" "$work/published.requests" || fail "run: description not fetched"
for file in "${listed[@]}"; do
    grep -qx "GET /files/contoso/1033/2.0.1/$file" "$work/published.requests" || fail "run: $file not fetched"
done
# The package was installed; Contoso's component codes name no folder of
# it, so no manifest is written and the run ends without a box.
sample_installed || fail "run: the package was not installed"
grep -q "message box" "$work/published.seen" && fail "run: a message box appeared"
remove_sample

# ---- --check on the good deployment ------------------------------------------
bash "$bin/qrpublish" --check "$work/out/server" "$work/out/ContosoSetup.exe" >"$work/check.log" 2>&1 ||
    { cat "$work/check.log"; fail "--check refused the deployment qrpublish made"; }
grep -q "^error:" "$work/check.log" && fail "--check printed errors for a good deployment"

# ---- each mistake, made on a copy of the good deployment ---------------------
strip_signature() {  # the signed description without its signature
    sed 's:<Signature .*</Signature>::' "$1"
}
mistake() {  # <name> <mutation...>: applies the mutation to a fresh copy in $case
    case="$work/case-$1"
    rm -rf "$case" && cp -r "$work/out" "$case"
    server="$case/server" setup="$case/ContosoSetup.exe"
    "${@:2}"
}
expect_check() {  # <name> <text expected in the report>
    bash "$bin/qrpublish" --check "$server" "$setup" >"$work/$1.check" 2>&1
    local rc=$?
    [ $rc -eq 1 ] || fail "$1: --check exited with $rc, expected 1"
    grep -qF -- "$2" "$work/$1.check" || { cat "$work/$1.check"; fail "$1: --check did not say: $2"; }
    grep -q "fix:" "$work/$1.check" || fail "$1: --check gave no fix"
}

changed_setting() { stamp "$setup" "productName=Renamed After Publishing"; }
mistake changed-setting changed_setting
expect_check changed-setting "the setup program's digest differs from the one version_info.xml lists"

unsigned_description() {
    strip_signature "$work/out/server/version_info.xml" >"$server/version_info.xml"
}
mistake unsigned unsigned_description
expect_check unsigned "version_info.xml is not signed, but the downloader carries a security key"

other_signer() {
    strip_signature "$work/out/server/version_info.xml" >"$case/unsigned.xml"
    bash "$bin/qrsign.sh" --key "$work/other/signer.key" --cert "$work/other/signer.crt" \
        "$case/unsigned.xml" "$server/version_info.xml"
}
mistake other-signer other_signer
expect_check other-signer "version_info.xml is signed by a certificate whose key is"

edited_after_signing() {
    sed -i 's:size="\([0-9]*\)":size="1\1":' "$server/version_info.xml"
}
mistake edited-after-signing edited_after_signing
expect_check edited-after-signing "the XML signature of version_info.xml does not verify"

other_language() { stamp "$setup" language=1031; }
mistake language other_language
expect_check language "stamped with language '1031' and version '2.0.1', which version_info.xml does not list (it lists 1033/2.0.1)"

other_version() { stamp "$setup" version=2.0.2; }
mistake version other_version
expect_check version "version '2.0.2', which version_info.xml does not list"

missing_file() { rm "$server/1033/2.0.1/bin/sample.dat"; }
mistake missing-file missing_file
expect_check missing-file "the listed file '1033/2.0.1/bin\\sample.dat' is not in the server folder"

changed_file() {  # same size, other bytes
    printf 'X' | dd of="$server/1033/2.0.1/readme.txt" bs=1 seek=0 conv=notrunc 2>/dev/null
}
mistake changed-file changed_file
expect_check changed-file "Wrong file hash: 'readme.txt'."

grown_file() { printf 'more' >>"$server/1033/2.0.1/Contoso.msi"; }
mistake grown-file grown_file
package_size="$(stat -c %s "$work/package/Contoso.msi")"
expect_check grown-file \
    "'1033/2.0.1/Contoso.msi' has $((package_size + 4)) bytes on the server, the description says $package_size"

# SHA-256 digests, which qrdescribe lists next to MD5, are compared as well:
# the published ones pass, a wrong one is named.
grep -q 'sha256="' "$work/out/server/version_info.xml" || fail "published: the description lists no SHA-256"
with_sha256() {  # <digest to put for readme.txt>
    strip_signature "$work/out/server/version_info.xml" >"$case/unsigned.xml"
    python3 - "$case/unsigned.xml" "$1" <<'PY' || return 1
import re, sys
path, readme = sys.argv[1:]
text = open(path, encoding="utf-8").read()
changed = re.sub(r'sha256="[0-9a-f]*"(>readme\.txt</file>)', 'sha256="%s"\\1' % readme, text)
if changed == text:
    sys.exit("readme.txt lists no SHA-256")
open(path, "w", encoding="utf-8").write(changed)
PY
    bash "$bin/qrsign.sh" --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" \
        "$case/unsigned.xml" "$server/version_info.xml" && rm "$case/unsigned.xml"
}
wrong_sha256() { with_sha256 "$(printf '0%.0s' {1..64})"; }
mistake wrong-sha256 wrong_sha256
expect_check wrong-sha256 "the listed file '1033/2.0.1/readme.txt' on the server has another SHA-256 digest"

sample_values() { stamp "$setup" "productCode={0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}" id=0123456789abcdef0123456789abcdef; }
mistake sample-values sample_values
expect_check sample-values "productCode is still the generic program's value '{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}'"
expect_check sample-values "id is still the generic program's value"

no_description() { rm "$server/version_info.xml"; }
mistake no-description no_description
expect_check no-description "version_info.xml': file not found"

# The downloader agrees with --check: the unsigned copy served to a keyed
# downloader stops at the description, before any file is fetched.
mkdir -p "$work/serve/contoso-unsigned"
cp -r "$work/case-unsigned/server/." "$work/serve/contoso-unsigned/"
cp "$work/out/ContosoSetup.exe" "$bin/QrPublishContosoSetup.exe"
stamp "$bin/QrPublishContosoSetup.exe" "installationUrl=${url%/}-unsigned/"
watch_run "$bin/QrPublishContosoSetup.exe" unsigned-run
grep -qF "Security error: The security key doesn't match the signature of 'version_info.xml'." \
    "$work/unsigned-run.seen" || fail "unsigned-run: the downloader did not refuse what --check refused"

# ---- inputs qrpublish cannot use: it fails and writes nothing ---------------
bad_run() {  # <name> <expected text> <qrpublish arguments...>
    local name="$1" text="$2" parent="$work/bad-$1"
    mkdir -p "$parent"
    bash "$bin/qrpublish" "${@:3}" --out "$parent/out" >"$work/$name.log" 2>&1
    local rc=$?
    [ $rc -ne 0 ] || fail "$name: qrpublish succeeded"
    grep -qF -- "$text" "$work/$name.log" || { cat "$work/$name.log"; fail "$name: no message '$text'"; }
    [ -z "$(ls -A "$parent")" ] || fail "$name: left behind: $(ls -A "$parent")"
}
head -c 300 /dev/urandom >"$work/garbage.key"
bad_run corrupt-key "signing failed" "$work/package" --settings "$work/product.ini" --key "$work/garbage.key" \
    --cert "$work/signer/signer.crt" --language 1033 --version 2.0.1 --msi Contoso.msi
cp -r "$work/package" "$work/package-empty-file" && : >"$work/package-empty-file/empty.txt"
bad_run empty-file "is empty; the downloader cannot check an empty file" "$work/package-empty-file" \
    --settings "$work/product.ini" --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" \
    --language 1033 --version 2.0.1 --msi Contoso.msi
grep -v '^productCode=' "$work/product.ini" >"$work/sample.ini"
bad_run sample-left "productCode is still the generic program's value" "$work/package" --settings "$work/sample.ini" \
    --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" --language 1033 --version 2.0.1 --msi Contoso.msi
bad_run bad-setting "'language' must be a decimal language id" "$work/package" --settings "$work/product.ini" \
    --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" --language en-US --version 2.0.1 --msi Contoso.msi
bad_run missing-settings "cannot open '$work/none.ini': file not found" "$work/package" --settings "$work/none.ini" \
    --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" --language 1033 --version 2.0.1 --msi Contoso.msi
# An output inside the package folder would describe itself.
publish --out "$work/package/out" >"$work/inside.log" 2>&1 && fail "inside: qrpublish wrote into the package folder"
grep -qF "is inside the package folder" "$work/inside.log" || fail "inside: no message"
[ ! -e "$work/package/out" ] && [ -z "$(ls -A "$work/package" | grep '^\.qrpublish')" ] ||
    fail "inside: the package folder changed"
# An output folder that already holds something is never written into.
mkdir -p "$work/bad-full/out" && echo keep >"$work/bad-full/out/previous.txt"
publish --out "$work/bad-full/out" >"$work/full.log" 2>&1 && fail "full: qrpublish wrote into a folder that holds files"
[ "$(ls -A "$work/bad-full/out")" = previous.txt ] && [ "$(ls -A "$work/bad-full")" = out ] ||
    fail "full: the existing output folder changed"

served_run_exit "qrpublish published, its output ran, and --check caught every mistake"
