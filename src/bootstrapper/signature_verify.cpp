/*
 * Verifies the single enveloped XML signature of a file through the function table from
 * crypt_xml(), which also closes every handle opened here. VerifyXmlSignature loads the file with
 * LoadSignedBytes, opens it for decoding and requires exactly one signature. verify_signature
 * checks the signature value with the first KeyInfo certificate whose key imports, demands a
 * Reference URI="" with the enveloped transform, and digests the external references the decoder
 * left unresolved. ResolveReferenceUri gives those references a reader only for disk files below
 * the signed file's folder. certificate_text_has_key_of later compares the returned signer
 * certificate with certificate text.
 */
#include "signature_verify.h"

#include <new>
#include <string_view>

#include "hresult.h"
#include "text.h"
#include "unique_handle.h"

namespace {

// Owners for what verification opens; each closes through the loaded table.
struct crypt_xml_traits {
    using pointer = cryptxml::HCRYPTXML;
    static constexpr pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer value) noexcept { return value != nullptr; }
    static void close(pointer value) noexcept { crypt_xml().CryptXmlClose(value); }
};
struct certificate_traits {
    using pointer = PCCERT_CONTEXT;
    static constexpr pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer value) noexcept { return value != nullptr; }
    static void close(pointer value) noexcept { crypt_xml().CertFreeCertificateContext(value); }
};
struct chain_traits {
    using pointer = PCCERT_CHAIN_CONTEXT;
    static constexpr pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer value) noexcept { return value != nullptr; }
    static void close(pointer value) noexcept { crypt_xml().CertFreeCertificateChain(value); }
};
struct bcrypt_key_traits {
    using pointer = BCRYPT_KEY_HANDLE;
    static constexpr pointer invalid() noexcept { return nullptr; }
    static bool is_valid(pointer value) noexcept { return value != nullptr; }
    static void close(pointer value) noexcept { crypt_xml().BCryptDestroyKey(value); }
};
using unique_crypt_xml = unique_handle<crypt_xml_traits>;
using unique_certificate = unique_handle<certificate_traits>;
using unique_chain = unique_handle<chain_traits>;
using unique_bcrypt_key = unique_handle<bcrypt_key_traits>;

// The file handle travels as the provider's state.
HRESULT CALLBACK read_reference_data(void* state, BYTE* data, ULONG size, ULONG* read) {
    // state is the handle ResolveReferenceUri stored. A null or invalid handle, or a null read
    // pointer, is refused with E_INVALIDARG. A successful read of zero bytes reports the end of
    // the file as S_OK with *read set to 0.
    const HANDLE file = static_cast<HANDLE>(state);
    if (file == INVALID_HANDLE_VALUE || file == nullptr || read == nullptr) return E_INVALIDARG;
    DWORD count = 0;
    if (!ReadFile(file, data, size, &count, nullptr)) return last_error_hresult();
    *read = count;
    return S_OK;
}

HRESULT CALLBACK close_reference_data(void* state) {
    const HANDLE file = static_cast<HANDLE>(state);
    // No handle means there is nothing to close, so that case reports success rather than an
    // error.
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return S_OK;
    if (!CloseHandle(file)) return last_error_hresult();
    return S_OK;
}

bool starts_with_scheme(std::wstring_view uri, std::wstring_view scheme) {
    return uri.size() > scheme.size() && iequals(uri.substr(0, scheme.size()), scheme);
}

// "\\server\share", "\\.\pipe\x", "\\?\..." and their "/" spellings. A
// reference in a description must not make the run contact another machine
// (and offer it the user's credentials) or open a device or pipe, whose read
// could block the run for ever.
bool is_network_or_device_path(std::wstring_view path) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // Only the first two characters are tested. "//host/x" and "\\?\C:\x" are caught, while a
    // single leading separator such as "\cache\x" passes on to path_below.
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// Every entry point verification calls; a library without one of them is
// refused instead of calling through a null pointer.
bool verifier_complete(const CryptXmlFunctions& api) {
    // Only non-null pointers are checked. VerifyXmlSignature turns any missing entry into
    // ERROR_PROC_NOT_FOUND before it reads the file.
    return api.CryptXmlOpenToDecode && api.CryptXmlGetDocContext && api.CryptXmlVerifySignature &&
           api.CryptXmlGetSignature && api.CryptXmlGetReference && api.CryptXmlGetStatus &&
           api.CryptXmlDigestReference && api.CryptXmlClose && api.BCryptDestroyKey &&
           api.CertCreateCertificateContext && api.CryptImportPublicKeyInfoEx2 &&
           api.CertGetCertificateChain && api.CertFreeCertificateChain && api.CertFreeCertificateContext &&
           api.CryptStringToBinaryW && api.CertComparePublicKeyInfo;
}

constexpr wchar_t kEnvelopedTransform[] = L"http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// Only a signature with a Reference URI="" under the enveloped-signature
// transform vouches for the description itself; one whose references are
// all files says nothing about the text that lists them.
bool signs_whole_document(const cryptxml::SignedInfo& info) {
    for (ULONG i = 0; i < info.referenceCount; ++i) {
        const cryptxml::Reference* reference = info.references[i];
        // A null URI is not the same as an empty one and is skipped. Only a reference whose URI is
        // exactly "" has its transforms examined, and the transform URI must match exactly, case
        // included.
        if (!reference || !reference->uri || reference->uri[0] != L'\0') continue;
        // The loop also stops when transforms is null, so a count without an array reads as having
        // no transforms.
        for (ULONG t = 0; t < reference->transformCount && reference->transforms; ++t) {
            const wchar_t* algorithm = reference->transforms[t].uri;
            if (algorithm && std::wstring_view(algorithm) == kEnvelopedTransform) return true;
        }
    }
    return false;
}

bool is_drive_absolute(std::wstring_view path) {
    // A colon in the second place marks a drive path, drive-relative "C:x" included. Such a path
    // is not joined to folder and stands or falls on the prefix test in path_below.
    return path.size() >= 2 && path[1] == L':';
}

// The full path of a reference below folder, or empty when it lies anywhere
// else ("..", another drive, a rooted path outside it).
std::wstring path_below(std::wstring_view reference, const std::wstring& folder) {
    // An empty folder or reference yields an empty result, which callers read as lying outside.
    if (folder.empty() || reference.empty()) return {};
    std::wstring wanted(reference);
    for (wchar_t& c : wanted)
        if (c == L'/') c = L'\\';
    // Relative references are joined to folder: folder "C:\cache" with "sub/a.bin" gives
    // "C:\cache\sub\a.bin". Rooted ones such as "\x" are left for GetFullPathNameW to resolve
    // against the current drive.
    if (!is_drive_absolute(wanted) && wanted[0] != L'\\') wanted = folder + L"\\" + wanted;
    wchar_t full[MAX_PATH] = {};
    // GetFullPathNameW collapses "." and ".." segments, so "../x" from C:\cache becomes C:\x. A
    // return of MAX_PATH or more means the buffer was too small, and the path is refused rather
    // than cut.
    const DWORD n = GetFullPathNameW(wanted.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return {};
    wchar_t base[MAX_PATH] = {};
    const DWORD m = GetFullPathNameW(folder.c_str(), MAX_PATH, base, nullptr);
    if (m == 0 || m >= MAX_PATH) return {};
    // folder is normalized the same way so both sides compare alike. m is nonzero here, so back()
    // is defined.
    std::wstring prefix(base, m);
    if (prefix.back() != L'\\') prefix += L'\\';
    const std::wstring_view result(full, n);
    // The result must be longer than folder plus separator, so the folder itself is refused. C:\x
    // fails the case-insensitive prefix C:\cache\, and so does C:\cache2\x, because the separator
    // is part of the prefix.
    if (result.size() <= prefix.size() || !iequals(result.substr(0, prefix.size()), prefix)) return {};
    return std::wstring(result);
}

// The first X509 certificate of the KeyInfo whose public key imports as a
// signing key.
bool find_signer(const cryptxml::KeyInfo* keyInfo, unique_certificate& certificate, unique_bcrypt_key& key) {
    const CryptXmlFunctions& api = crypt_xml();
    // Candidates that fail to parse, or whose key does not import as a signing key, are skipped
    // and freed. The first that passes hands both owners to the caller. Only this certificate's
    // key is used to verify, so a signature made with a later certificate's key fails there.
    if (!keyInfo || !keyInfo->items) return false;
    for (UINT i = 0; i < keyInfo->count; ++i) {
        const cryptxml::KeyInfoItem& item = keyInfo->items[i];
        if (item.type != cryptxml::kKeyInfoX509Data || !item.x509Data.items) continue;
        for (UINT j = 0; j < item.x509Data.count; ++j) {
            const cryptxml::X509DataItem& data = item.x509Data.items[j];
            if (data.type != cryptxml::kX509Certificate || !data.certificate.data) continue;
            unique_certificate candidate(api.CertCreateCertificateContext(
                X509_ASN_ENCODING, data.certificate.data, data.certificate.size));
            if (!candidate) continue;
            BCRYPT_KEY_HANDLE imported = nullptr;
            if (!api.CryptImportPublicKeyInfoEx2(
                    X509_ASN_ENCODING,
                    const_cast<PCERT_PUBLIC_KEY_INFO>(&candidate.get()->pCertInfo->SubjectPublicKeyInfo),
                    CRYPT_OID_INFO_PUBKEY_SIGN_KEY_FLAG, nullptr, &imported))
                continue;
            key.reset(imported);
            certificate = std::move(candidate);
            return true;
        }
    }
    return false;
}

// Resolves and digests the external references the decoder could not.
HRESULT digest_references(const cryptxml::Signature& signature, const std::wstring& folder) {
    const CryptXmlFunctions& api = crypt_xml();
    const cryptxml::SignedInfo& info = signature.signedInfo;
    // A nonzero count without an array is malformed. Each reference is then fetched afresh through
    // its handle before its status is read.
    if (info.referenceCount && !info.references) return E_UNEXPECTED;
    for (ULONG i = 0; i < info.referenceCount; ++i) {
        if (!info.references[i]) return E_UNEXPECTED;
        const cryptxml::Reference* reference = nullptr;
        HRESULT hr = api.CryptXmlGetReference(info.references[i]->handle, &reference);
        if (FAILED(hr)) return hr;
        if (!reference) return E_UNEXPECTED;
        // The first field carries the structure's size; the other two receive the error and info
        // flags.
        cryptxml::Status status{sizeof(cryptxml::Status), 0, 0};
        hr = api.CryptXmlGetStatus(reference->handle, &status);
        if (FAILED(hr)) return hr;
        // References that are already resolved, and internal ones, are left to the decoder; only
        // unresolved external ones are opened here.
        if (!(status.errorStatus & cryptxml::kErrorNotResolved) ||
            (status.infoStatus & cryptxml::kInfoInternalReference))
            continue;
        cryptxml::DataProvider provider{};
        hr = ResolveReferenceUri(reference->uri, folder, provider);
        // http and https URIs fail with E_NOTIMPL and end the loop. A refused path comes back as
        // S_FALSE, which is not a failure, so the next line maps it to kReferenceNotResolved.
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return kReferenceNotResolved;
        // The call always closes the provider, also on failure.
        hr = api.CryptXmlDigestReference(reference->handle, 0, &provider);
        if (FAILED(hr)) return hr;
        hr = api.CryptXmlGetStatus(reference->handle, &status);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT verify_signature(const cryptxml::Signature& signature, const std::wstring& folder,
                         std::vector<BYTE>* signerCertificate) {
    const CryptXmlFunctions& api = crypt_xml();
    unique_certificate certificate;
    unique_bcrypt_key key;
    // Without an importable signer key nothing is verified, and kNoSignerKey is returned.
    if (!find_signer(signature.keyInfo, certificate, key)) return kNoSignerKey;

    // The chain is built as the system would for this certificate; its trust
    // status is not what decides: the security key does.
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof(parameters);
    unique_chain chain;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // Only a failure of this call matters. The built chain is held just until it is freed, and its
    // trust status is never read.
    if (!api.CertGetCertificateChain(nullptr, certificate.get(), nullptr, nullptr, &parameters, 0, nullptr,
                                     &built))
        return last_error_hresult();
    chain.reset(built);

    // This checks the signature value against the found key only. Reference digests are judged
    // later from the signature's status.
    HRESULT hr = api.CryptXmlVerifySignature(signature.handle, key.get(), 0);
    if (FAILED(hr)) return hr;

    const cryptxml::Signature* data = nullptr;
    // The decoded signature is fetched again through its handle, and its reference array is
    // validated before use.
    hr = api.CryptXmlGetSignature(signature.handle, &data);
    if (FAILED(hr)) return hr;
    if (!data) return E_UNEXPECTED;
    const cryptxml::SignedInfo& info = data->signedInfo;
    if (info.referenceCount && !info.references) return E_UNEXPECTED;
    // The whole-document test runs before any external reference is opened, so a signature that
    // covers only files is refused without touching them.
    if (!signs_whole_document(info)) return kDocumentNotSigned;
    hr = digest_references(*data, folder);
    if (FAILED(hr)) return hr;

    cryptxml::Status status{sizeof(cryptxml::Status), 0, 0};
    hr = api.CryptXmlGetStatus(signature.handle, &status);
    if (FAILED(hr)) return hr;
    // When both flags are set, a digest mismatch is reported before an unresolved reference.
    if (status.errorStatus & cryptxml::kErrorDigestInvalid) return kDigestInvalid;
    if (status.errorStatus & cryptxml::kErrorNotResolved) return kReferenceNotResolved;
    // The DER bytes are copied only when every check passed; on any earlier return the caller's
    // vector is left untouched.
    if (signerCertificate) {
        const CERT_CONTEXT& verified = *certificate.get();
        signerCertificate->assign(verified.pbCertEncoded, verified.pbCertEncoded + verified.cbCertEncoded);
    }
    return S_OK;
}

}  // namespace

HRESULT LoadSignedBytes(const std::wstring& path, std::vector<BYTE>& bytes) {
    // The file is opened with no sharing, so no other handle can write to it while it is read.
    unique_file file(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error_hresult();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return last_error_hresult();
    // The decoder takes at most a 32-bit count.
    if (static_cast<unsigned long long>(size.QuadPart) > 0x7FFFFFF8ull) return E_OUTOFMEMORY;

    std::vector<BYTE> kept;
    try {
        std::vector<BYTE> raw(static_cast<size_t>(size.QuadPart));
        size_t filled = 0;
        // The read loops because ReadFile may return fewer bytes than asked for. A zero count ends
        // the loop early, and only the filled bytes are used after it.
        while (filled < raw.size()) {
            DWORD count = 0;
            if (!ReadFile(file.get(), raw.data() + filled, static_cast<DWORD>(raw.size() - filled), &count,
                          nullptr))
                return last_error_hresult();
            if (count == 0) break;  // the file became shorter meanwhile
            filled += count;
        }
        kept.reserve(filled);
        // Every byte of these three control values is dropped wherever it stands, inside text
        // content too, before the decoder sees the document.
        for (size_t i = 0; i < filled; ++i) {
            const BYTE b = raw[i];
            if (b != 0x09 && b != 0x0D && b != 0x0A) kept.push_back(b);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A leading UTF-8 byte order mark is removed after the stripping. bytes is swapped in only on
    // success, so on any failure it keeps its old content.
    if (kept.size() >= 3 && kept[0] == 0xEF && kept[1] == 0xBB && kept[2] == 0xBF)
        kept.erase(kept.begin(), kept.begin() + 3);
    bytes.swap(kept);
    return S_OK;
}

HRESULT ResolveReferenceUri(const wchar_t* uri, const std::wstring& folder,
                            cryptxml::DataProvider& provider) {
    const std::wstring_view text = uri ? std::wstring_view(uri) : std::wstring_view();
    // An empty or null URI yields S_FALSE.
    if (text.empty()) return S_FALSE;
    if (starts_with_scheme(text, L"http://") || starts_with_scheme(text, L"https://")) return E_NOTIMPL;
    const std::wstring_view named = starts_with_scheme(text, L"file://") ? text.substr(7) : text;
    if (is_network_or_device_path(named)) return S_FALSE;
    // Only what the run itself placed may be digested: a signed description
    // from anyone is decoded before its key is compared.
    const std::wstring path = path_below(named, folder);
    // S_FALSE, unlike a failure code, lets digest_references report the reference as unresolved.
    if (path.empty()) return S_FALSE;

    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    // A missing or unopenable file is also S_FALSE. FILE_SHARE_READ lets other readers in but no
    // writer while the file is digested.
    if (!file) return S_FALSE;
    // Device names such as CON or COM1 open without a network path.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return S_FALSE;
    // The verifier closes it through close_reference_data.
    provider.state = file.release();
    provider.bufferSize = 0;
    provider.read = &read_reference_data;
    provider.close = &close_reference_data;
    return S_OK;
}

HRESULT VerifyXmlSignature(const std::wstring& path, std::vector<BYTE>* signerCertificate) {
    const CryptXmlFunctions& api = crypt_xml();
    // A table missing any entry point is refused before the file is read.
    if (!verifier_complete(api)) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

    std::vector<BYTE> bytes;
    HRESULT hr = LoadSignedBytes(path, bytes);
    if (FAILED(hr)) return hr;

    // The size fits a ULONG because LoadSignedBytes caps it.
    const cryptxml::Blob blob{cryptxml::kCharsetUtf8, static_cast<ULONG>(bytes.size()), bytes.data()};
    unique_crypt_xml document;
    cryptxml::HCRYPTXML opened = nullptr;
    hr = api.CryptXmlOpenToDecode(nullptr, 0, nullptr, 0, &blob, &opened);
    if (FAILED(hr)) return hr;
    document.reset(opened);

    const cryptxml::DocContext* context = nullptr;
    hr = api.CryptXmlGetDocContext(document.get(), &context);
    if (FAILED(hr)) return hr;
    // No signature at all gives kNoSignature; a null first entry gives E_UNEXPECTED.
    if (!context || context->signatureCount == 0 || !context->signatures) return kNoSignature;
    // One signature, one signer: with more, which of them the description's
    // certificate text belongs to is anybody's guess.
    if (context->signatureCount != 1) return kTooManySignatures;
    if (!context->signatures[0]) return E_UNEXPECTED;

    // References resolve against the signed file's folder: C:\cache\version_info.xml gives
    // C:\cache, and a bare name gives ".", which path_below resolves to the current directory.
    const size_t separator = path.find_last_of(L"\\/");
    const std::wstring folder =
        separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
    return verify_signature(*context->signatures[0], folder, signerCertificate);
}

bool certificate_text_has_key_of(const std::wstring& certificateText,
                                 const std::vector<BYTE>& signerCertificate) {
    const CryptXmlFunctions& api = crypt_xml();
    // A missing entry point, empty text or empty signer yields false rather than an error.
    if (!api.CryptStringToBinaryW || !api.CertComparePublicKeyInfo || !api.CertCreateCertificateContext ||
        !api.CertFreeCertificateContext || certificateText.empty() || signerCertificate.empty())
        return false;
    const DWORD textLength = static_cast<DWORD>(certificateText.size());
    DWORD size = 0;
    // The first call only reports the decoded size. The second fills der and sets size to the
    // bytes written, which is the count passed on.
    if (!api.CryptStringToBinaryW(certificateText.c_str(), textLength, CRYPT_STRING_BASE64, nullptr, &size,
                                  nullptr, nullptr) ||
        size == 0)
        return false;
    std::vector<BYTE> der(size);
    if (!api.CryptStringToBinaryW(certificateText.c_str(), textLength, CRYPT_STRING_BASE64, der.data(), &size,
                                  nullptr, nullptr))
        return false;
    unique_certificate named(api.CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
    unique_certificate signer(api.CertCreateCertificateContext(X509_ASN_ENCODING, signerCertificate.data(),
                                                               static_cast<DWORD>(signerCertificate.size())));
    if (!named || !signer) return false;
    // Only the subject public key infos are compared, so a different certificate carrying the same
    // key also matches.
    return api.CertComparePublicKeyInfo(X509_ASN_ENCODING, &named.get()->pCertInfo->SubjectPublicKeyInfo,
                                        &signer.get()->pCertInfo->SubjectPublicKeyInfo) != FALSE;
}
