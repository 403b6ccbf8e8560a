/*
 * Decides whether a read description may be used. CheckSignature loads the XML signature library
 * and runs the verifier, turning either failure into an error text and code. AcceptDescription
 * calls it only for a signed description; when a key is set, it also requires that the certificate
 * text's digest equals the key digits and that this text holds the key that verified the
 * signature.
 */
#include "signature.h"

#include "diag_log.h"
#include "digest.h"
#include "error_suffix.h"
#include "security_key.h"
#include "signature_verify.h"
#include "text.h"
#include "engine_texts.h"

bool CheckSignature(const std::wstring& path, OperationError& error, std::vector<BYTE>* signerCertificate) {
    // A nonzero loader result is a Win32 code: the text shows it as an HRESULT, but it is stored
    // unchanged as the code.
    const DWORD loaded = LoadCryptXml();
    if (loaded != 0) {
        error.set(with_hresult(texts::kCryptXmlInitHresultStem, static_cast<HRESULT>(loaded)), loaded);
        return false;
    }
    const HRESULT result = VerifyXmlSignature(path, signerCertificate);
    diag_log(L"signature check of %s: HRESULT 0x%08lx", path.c_str(), static_cast<unsigned long>(result));
    // Any result other than S_OK is a refusal, success codes such as S_FALSE included, and the
    // HRESULT becomes the code.
    if (result != S_OK) {
        const DWORD code = static_cast<DWORD>(result);
        error.set(with_hresult(texts::kSignatureCheckHresultStem, result), code);
        return false;
    }
    return true;
}

bool certificate_matches_key(const std::wstring& certificateText, std::string_view keyDigits) {
    const std::wstring digest = text_digest(certificateText);
    if (digest.empty()) return false;
    return iequals(digest, widen(keyDigits));
}

bool AcceptDescription(bool signedDescription, const std::wstring& certificateText,
                       const std::wstring& cachedFile, std::string_view keyDigits, OperationError& error) {
    std::vector<BYTE> signer;
    if (signedDescription && !CheckSignature(cachedFile, error, &signer)) return false;

    // Empty key digits also count as no key, because find_first_not_of then finds nothing. In that
    // case only an unsigned description passes, and error.code keeps its old value.
    if (keyDigits.find_first_not_of('0') == std::string_view::npos) {
        if (signedDescription) {
            diag_log(L"description refused: signed, but this downloader carries no key");
            error.text = texts::kKeyEmpty;
            return false;
        }
        return true;
    }
    // With a key set, an unsigned description is refused whatever its
    // certificate text; comparing digests only makes sense for a signed one.
    // The text whose digest is compared must be the certificate whose key
    // verified the signature, not merely some certificate in the file.
    if (!signedDescription || !certificate_matches_key(certificateText, keyDigits) ||
        !certificate_text_has_key_of(certificateText, signer)) {
        diag_log(L"description refused: %s", signedDescription ? L"signed by another key" : L"unsigned");
        error.text = texts::kKeyMismatch;
        return false;
    }
    return true;
}

bool AcceptDescription(bool signedDescription, const std::wstring& certificateText,
                       const std::wstring& cachedFile, OperationError& error) {
    return AcceptDescription(signedDescription, certificateText, cachedFile, security_key_digits(), error);
}
