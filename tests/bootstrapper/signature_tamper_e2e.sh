#!/bin/bash
# The built downloader, stamped with a security key, against a signed
# description with one byte changed in each part of it: the XML prolog, a
# namespace declaration of `application`, a product attribute, a file
# element, SignedInfo, the signature value and the certificate text. Each
# run shows exactly one box with the refusal and requests nothing after
# version_info.xml. (Every offset is tried in process by signature_test's
# tamper matrix; these runs show the whole program acts on the refusal.)
#
#   signature_tamper_e2e.sh <bin folder>
#
# The bin folder holds QuillrunDownloader.exe, qrstamp.exe and qrwatch.exe.
# Runs with the Wine prefix of scripts/test.sh, whose system folder holds the
# test-only cryptxml.dll (the cryptxml_system fixture).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."

source "$root/tests/fixtures/served-run.sh"
served_run_enter "$@"

sign="$root/tools/qrsign/qrsign.sh"
sample="$root/samples/deployment"

bash "$sign" --new-signer "$work/signer" || exit 1
# The sample description, its application element declaring a namespace
# prefix as a publisher's might.
sed 's:<application>:<application xmlns\:q="urn\:quillrun\:sample">:' "$sample/version_info.xml" >"$work/plain.xml"
grep -q 'xmlns:q=' "$work/plain.xml" || { echo "namespace insertion failed"; exit 1; }
signed="$work/signed.xml"
bash "$sign" --key "$work/signer/signer.key" --cert "$work/signer/signer.crt" "$work/plain.xml" "$signed" || exit 1
key="$(certificate_key "$signed")"

# change <name> <anchor> <offset> <new byte>: a deployment whose description
# is the signed one with one byte changed, <offset> bytes after <anchor>
# (which occurs once) into <new byte> (2 hex digits), or into the next base64
# digit ("next64"). An anchor "der:<text>" or "derhex:<hex>" names bytes of
# the decoded certificate (the last occurrence): the changed base64 digit is
# one that carries bits of that certificate byte only, so what changes in the
# certificate is known whatever the run's fresh key looks like.
change() {
    mkdir -p "$work/serve/$1"
    cp -r "$sample/1033" "$work/serve/$1/"
    python3 - "$signed" "$work/serve/$1/version_info.xml" "$2" "$3" "$4" <<'PY' || exit 1
import base64, sys
source, target, anchor, offset, byte = sys.argv[1:]
data = bytearray(open(source, 'rb').read())
digits = b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
if anchor.startswith('der'):
    start = data.find(b'<X509Certificate>') + len('<X509Certificate>')
    text = data[start:data.find(b'</X509Certificate>')]
    der = base64.b64decode(bytes(text))
    needle = bytes.fromhex(anchor[7:]) if anchor.startswith('derhex:') else anchor[4:].encode()
    p = der.rfind(needle)
    if p < 0:
        sys.exit('%r not in the certificate' % anchor)
    p += int(offset)
    if p % 3 == 1:
        p += 1  # a digit of its own: the top 6 bits of a group's first byte, the low 6 of its last
    at = start + 4 * (p // 3) + (0 if p % 3 == 0 else 3)
else:
    at = data.find(anchor.encode())
    if at < 0 or data.find(anchor.encode(), at + 1) >= 0:
        sys.exit('anchor %r not found once' % anchor)
    at += int(offset)
new = digits[(digits.index(data[at]) + 1) % 64] if byte == 'next64' else int(byte, 16)
if data[at] == new:
    sys.exit('no change at %r' % anchor)
data[at] = new
open(target, 'wb').write(data)
PY
}

# The box: the refusal, then the step that refused.
refused() { echo "$1 Task name: ParseXML."; }
check_failed() { refused "Failed to check the signature of version_info.xml (HRESULT = $1)."; }
digest_failed="$(check_failed 0x80092109)"
value_failed="$(check_failed 0x8009210a)"
unknown_algorithm="$(check_failed 0x80092104)"
no_signer="$(check_failed 0x80092111)"
mismatch="$(refused "Security error: The security key doesn't match the signature of 'version_info.xml'.")"
# name | anchor | offset | new byte | the box. The namespace declaration of
# application is in scope for SignedInfo, so under the inclusive canonical
# form its change breaks the signature value rather than the digest.
cases=(
    "prolog|<?xml|4|6d|$digest_failed"
    "application-namespace|urn:quillrun:sample|4|75|$value_failed"
    "product-language|language=\"1033\"|11|34|$digest_failed"
    "file-name|>readme.txt<|1|73|$digest_failed"
    "file-hash|hash=\"393d|6|32|$digest_failed"
    "signed-info-digest|<DigestValue>|13|next64|$value_failed"
    "signed-info-algorithm|xmldsig-more#rsa-sha256|13|2d|$unknown_algorithm"
    "signature-value|<SignatureValue>|100|next64|$value_failed"
    "certificate-structure|<X509Certificate>|17|4e|$no_signer"
    "certificate-key|derhex:0282010100|105|next64|$value_failed"
    "certificate-subject|der:Quillrun Test Signer|9|next64|$mismatch"
)

mkdir -p "$work/app"
exe="$work/app/TamperE2E.exe"
for entry in "${cases[@]}"; do
    IFS='|' read -r name anchor offset byte expected <<<"$entry"
    change "$name" "$anchor" "$offset" "$byte"
    rm -f "$exe"
    "$QR_WINE" "$bin/qrstamp.exe" "$bin/QuillrunDownloader.exe" "$exe" --settings "$(win "$sample/sample.ini")" \
        "installationUrl=http://127.0.0.1:$QR_HTTP_PORT/files/$name/" application=QrTamperE2E \
        id=5e1f7a9c3b2d4e6f8a0b1c2d3e4f5a6b --key "$key" >/dev/null || {
        fail "$name: stamping failed"
        continue
    }
    watch_run "$exe" "$name"
    # Every static text of the box is joined with " | "; the last is the message.
    boxes="$(sed -n "s/^\[ *[0-9.]*s\] message box '[^']*': .* | //p" "$work/$name.seen" | tr -d '\r')"
    [ "$boxes" = "$expected" ] || fail "$name: the boxes shown were '$boxes', not '$expected'"
    [ "$(cat "$work/$name.requests")" = "GET /files/$name/version_info.xml" ] ||
        fail "$name: requests beyond the description"
done

served_run_exit "every changed description refused, nothing fetched after it"
