// Signature verification of version_info.xml. The signed descriptions come
// from signature_fixtures.sh (xmlsec1 with keys made for the run), so the
// verifier is checked against an independent signer.
#include "signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypt_xml_api.h"
#include "description.h"
#include "signature_verify.h"
#include "signed_fixtures.h"
#include "test_support.h"
#include "text.h"
#include "unique_handle.h"
#include "xml_document.h"

using namespace testing_support;
using namespace signed_fixtures;

namespace {

const std::string kZeroKey(40, '0');

// A child's printed lines, without the CR of text-mode output.
std::string lines(std::string output) {
    std::erase(output, '\r');
    return output;
}

// A 32-bit program on 64-bit Windows names its system folder SysWOW64.
bool in_system_folder(const std::wstring& path, const wchar_t* name) {
    wchar_t wow64[MAX_PATH] = {};
    const UINT length = GetSystemWow64DirectoryW(wow64, MAX_PATH);
    return iequals(path, system_folder() + name) ||
           (length && length < MAX_PATH && iequals(path, std::wstring(wow64, length) + L"\\" + name));
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string with_bom(const std::string& text) {
    return "\xEF\xBB\xBF" + text;
}

struct Verdict {
    bool accepted = false;
    OperationError error;
    DescriptionState state;
};

// The description reader on the bytes saved as the cached version_info.xml:
// it reads the signed flag and certificate text and asks for acceptance.
Verdict read_description(const std::string& bytes, const std::string& key) {
    Verdict verdict;
    TempDir cache(L"qrsig");
    const std::wstring folder = cache.path().substr(0, cache.path().size() - 1);
    const std::wstring file = folder + L"\\version_info.xml";
    EXPECT_TRUE(write_file(file, bytes));
    // The file that signed-file.xml references, placed as the run would.
    EXPECT_TRUE(write_file(folder + L"\\payload.bin", fixture("payload.bin")));
    xml::CXmlDocument doc;
    doc.LoadFile(file);
    EXPECT_TRUE(doc.Parse()) << "the fixture is not well-formed";

    const DescriptionInputs in = signed_inputs(folder, key);
    DescriptionFlags flags;
    verdict.error.code = kUntouchedCode;
    verdict.accepted = InterpretDescription(doc, in, verdict.state, verdict.error, flags);
    return verdict;
}

// The signed bytes are the file with every CR, LF and TAB removed and one leading byte order mark
// dropped; the mark counts as leading even after removed line breaks, while a second mark, a
// partial mark or one inside the text is kept.
TEST(SignedBytes, LayoutBytesAndLeadingByteOrderMarkAreLeftOut) {
    struct Case {
        const char* label;
        std::string file;
        std::string expected;
    };
    // The second case loses all eight layout bytes, turning "\r\n<a\tb=\"1\r\">x\ny</a>\t\r\n"
    // into "<ab=\"1\">xy</a>", even where this joins an element name to its attribute; vertical
    // tab, form feed and NUL are not layout and stay.
    const Case cases[] = {
        {"plain", "<a>x</a>", "<a>x</a>"},
        {"CR, LF and TAB anywhere", "\r\n<a\tb=\"1\r\">x\ny</a>\t\r\n", "<ab=\"1\">xy</a>"},
        {"leading byte order mark", "\xEF\xBB\xBF<a/>", "<a/>"},
        {"mark after removed line breaks", "\r\n\xEF\xBB\xBF<a/>", "<a/>"},
        {"only the first mark", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "\xEF\xBB\xBF<a/>"},
        {"mark inside the text stays", "<a>\xEF\xBB\xBF</a>", "<a>\xEF\xBB\xBF</a>"},
        {"partial mark stays", "\xEF\xBB<a/>", "\xEF\xBB<a/>"},
        {"other control bytes stay", std::string("<a>\x0B\x0C\x00</a>", 9),
         std::string("<a>\x0B\x0C\x00</a>", 9)},
        {"empty file", "", ""},
        {"only layout bytes", "\r\n\t\t\r\n", ""},
    };
    TempDir folder(L"qrsigbytes");
    for (const Case& c : cases) {
        const std::wstring path = folder / L"file.xml";
        ASSERT_TRUE(write_file(path, c.file));
        // Starting with three bytes shows the call replaces the vector's contents: the empty file
        // must leave it empty, not {1,2,3}.
        std::vector<BYTE> bytes{1, 2, 3};
        EXPECT_EQ(LoadSignedBytes(path, bytes), S_OK) << c.label;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.label;
    }
}

TEST(SignedBytes, OpenFailuresGiveTheWin32CodeAsHresult) {
    TempDir folder(L"qrsigbytes");
    const std::wstring held = folder / L"held.xml";
    ASSERT_TRUE(write_file(held, "<a/>"));
    // The file is opened without sharing: a writer holding it makes the open fail.
    unique_file writer(CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    // Each Win32 open error comes back wrapped as an HRESULT, so a missing file, a missing folder
    // and a file held by a writer can be told apart.
    const std::pair<std::wstring, HRESULT> cases[] = {
        {folder / L"missing.xml", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {folder / L"no\\such\\folder.xml", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {held, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
    };
    for (const auto& [path, expected] : cases) {
        std::vector<BYTE> bytes{7};
        EXPECT_EQ(LoadSignedBytes(path, bytes), expected) << narrow(path);
        // The vector is only replaced after a successful read, so callers can rely on their old
        // contents on failure.
        EXPECT_EQ(bytes, std::vector<BYTE>{7}) << "left untouched on failure";
    }
}

TEST(ReferenceUri, ResolutionTable) {
    TempDir folder(L"qrsiguri");
    // base is the folder without its trailing separator, the form the resolver is given as the
    // root that file references must stay under.
    const std::wstring base = folder.path().substr(0, folder.path().size() - 1);
    const std::wstring file = folder / L"payload.bin";
    ASSERT_TRUE(write_file(file, "referenced bytes"));
    ASSERT_TRUE(CreateDirectoryW((folder / L"sub").c_str(), nullptr));
    ASSERT_TRUE(write_file(folder / L"sub\\payload.bin", "referenced bytes"));
    const std::wstring missing = folder / L"missing.bin";
    // A readable file next to the folder: never below it.
    TempDir beside(L"qrsiguri");
    const std::wstring outside = beside / L"payload.bin";
    ASSERT_TRUE(write_file(outside, "referenced bytes"));
    const std::wstring besideName = beside.path().substr(0, beside.path().size() - 1);
    // The last component of the sibling folder's name, so "..\\" + besideLeaf climbs out of base
    // into that sibling: a relative path whose file exists yet lies outside base.
    const std::wstring besideLeaf = besideName.substr(besideName.find_last_of(L'\\') + 1);
    struct Case {
        std::wstring uri;
        HRESULT expected;
    };
    // S_OK means a readable file under base, E_NOTIMPL an http or https URI with a host in any
    // letter case, and S_FALSE the rest: empty, bare or other schemes, missing files, folders, and
    // paths leaving base by way of ".."; "sub\\..\\payload.bin" stays inside and resolves.
    const Case cases[] = {
        {L"", S_FALSE},
        {L"http://", S_FALSE},  // no more than the scheme: taken as a file name
        {L"https://", S_FALSE},
        {L"http://h", E_NOTIMPL},
        {L"http://127.0.0.1/a/b.bin", E_NOTIMPL},
        {L"HTTP://example.test/", E_NOTIMPL},
        {L"hTTpS://example.test/x", E_NOTIMPL},
        {L"https://h", E_NOTIMPL},
        {L"http:/one-slash", S_FALSE},
        {L"ftp://example.test/x", S_FALSE},
        {file, S_OK},
        {L"file://" + file, S_OK},
        {L"FILE://" + file, S_OK},
        {L"payload.bin", S_OK},
        {L"file://payload.bin", S_OK},
        {L"sub/payload.bin", S_OK},
        {L"sub\\..\\payload.bin", S_OK},
        {missing, S_FALSE},
        {L"file://" + missing, S_FALSE},
        {L"file://", S_FALSE},
        {folder.path() + L"sub", S_FALSE},
        {outside, S_FALSE},
        {L"file://" + outside, S_FALSE},
        {L"..\\" + besideLeaf + L"\\payload.bin", S_FALSE},
        {L"../" + besideLeaf + L"/payload.bin", S_FALSE},
        {L"sub\\..\\..\\" + besideLeaf + L"\\payload.bin", S_FALSE},
        {base, S_FALSE},
        {L".", S_FALSE},
    };
    for (const Case& c : cases) {
        // Zero-initialised so a refusal can be seen as read still being nullptr.
        cryptxml::DataProvider provider{};
        EXPECT_EQ(ResolveReferenceUri(c.uri.c_str(), base, provider), c.expected) << narrow(c.uri);
        if (c.expected != S_OK) {
            EXPECT_EQ(provider.read, nullptr) << narrow(c.uri);
            continue;
        }
        // A resolved provider starts with bufferSize 0; the bytes are fetched through read.
        EXPECT_EQ(provider.bufferSize, 0u);
        ASSERT_NE(provider.read, nullptr);
        ASSERT_NE(provider.close, nullptr);
        std::string read;
        // Five bytes at a time: the sixteen bytes of "referenced bytes" arrive as 5, 5, 5 and 1,
        // then a read of 0 ends the loop, so partial reads and end of file are both exercised.
        BYTE buffer[5];
        ULONG count = 0;
        do {
            ASSERT_EQ(provider.read(provider.state, buffer, sizeof(buffer), &count), S_OK);
            read.append(reinterpret_cast<const char*>(buffer), count);
        } while (count != 0);
        EXPECT_EQ(read, "referenced bytes") << narrow(c.uri);
        // Each resolved provider is closed so its handle is released before the next case and
        // before the folder is removed.
        EXPECT_EQ(provider.close(provider.state), S_OK);
    }
    cryptxml::DataProvider provider{};
    // A null URI is refused like an empty one, with S_FALSE rather than an error.
    EXPECT_EQ(ResolveReferenceUri(nullptr, base, provider), S_FALSE);
}

// A signed description from anyone is decoded before its key is compared,
// so its references must not reach another machine or open a device or a
// pipe. Each target below really opens (checked first), yet is not resolved.
TEST(ReferenceUri, NetworkPathsDevicesAndPipesAreNotOpened) {
    // With the variable unset the share becomes "\\\\\\share\\", which the next line rejects, so a
    // run outside ctest fails plainly instead of testing nothing.
    const std::wstring share = L"\\\\" + env(L"QR_SIGNATURE_SHARE_SERVER") + L"\\share\\";
    ASSERT_NE(share, L"\\\\\\share\\") << "run through ctest, which sets up the share";
    ASSERT_TRUE(write_file(share + L"payload.bin", "bytes on another machine"));
    // The process id keeps this pipe name apart from pipes made by other runs at the same time.
    const std::wstring pipe = format(L"\\\\.\\pipe\\qrsig-%lu", GetCurrentProcessId());
    unique_file server(
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 2, 0, 0, 0, nullptr));
    ASSERT_TRUE(server);

    const std::wstring targets[] = {
        share + L"payload.bin",
        L"//" + share.substr(2) + L"payload.bin",
        L"file://" + share + L"payload.bin",
        L"\\\\?\\UNC\\" + share.substr(2) + L"payload.bin",
        pipe,
        L"NUL",
        L"COM1",
    };
    for (const std::wstring& target : targets) {
        cryptxml::DataProvider provider{};
        // Every target gets S_FALSE, the plain refusal, and no provider callbacks.
        EXPECT_EQ(ResolveReferenceUri(target.c_str(), share, provider), S_FALSE) << narrow(target);
        EXPECT_EQ(provider.read, nullptr) << narrow(target);
    }
    // The same paths open when asked for directly, so the refusals above are
    // the resolver's own.
    for (const std::wstring& target : {share + L"payload.bin", pipe, std::wstring(L"NUL")}) {
        // The share file, the pipe and NUL are opened here with plain read access; COM1 is refused
        // above but not opened here.
        unique_file direct(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(direct) << narrow(target) << " error " << GetLastError();
    }
}

TEST(ReferenceUri, ProviderHoldsTheFileForReadingOnly) {
    TempDir folder(L"qrsiguri");
    const std::wstring file = folder / L"payload.bin";
    ASSERT_TRUE(write_file(file, "data"));
    cryptxml::DataProvider provider{};
    // The resolver keeps its file handle open until close is called.
    ASSERT_EQ(ResolveReferenceUri(file.c_str(), folder.path(), provider), S_OK);
    // Shared for reading: other readers may look, nobody may change it meanwhile.
    unique_file reader(
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    // FILE_SHARE_READ alone succeeds only while every open handle has read access only, which
    // shows the provider opened the file without write access.
    EXPECT_TRUE(reader);
    unique_file writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(provider.close(provider.state), S_OK);
    // DeleteFileW fails while a handle without delete sharing is open, so the test's own reader is
    // closed too before the delete.
    reader.reset();
    // Closed: the file can be removed.
    EXPECT_TRUE(DeleteFileW(file.c_str()));
}

TEST(ReferenceUri, CallbacksReportBadHandlesAndReadFailures) {
    TempDir folder(L"qrsiguri");
    const std::wstring file = folder / L"payload.bin";
    ASSERT_TRUE(write_file(file, "data"));
    cryptxml::DataProvider provider{};
    ASSERT_EQ(ResolveReferenceUri(file.c_str(), folder.path(), provider), S_OK);

    BYTE buffer[8];
    // 99 is a marker: the invalid-argument calls must leave count as it was.
    ULONG count = 99;
    EXPECT_EQ(provider.read(INVALID_HANDLE_VALUE, buffer, sizeof(buffer), &count), E_INVALIDARG);
    EXPECT_EQ(provider.read(nullptr, buffer, sizeof(buffer), &count), E_INVALIDARG);
    // A null count pointer is refused before any read, even with a valid state.
    EXPECT_EQ(provider.read(provider.state, buffer, sizeof(buffer), nullptr), E_INVALIDARG);
    EXPECT_EQ(count, 99u);

    // A handle that may not read: ReadFile's own failure comes back.
    const HANDLE writeOnly = CreateFileW((folder / L"out.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    // The read callback takes any valid handle as its state, so a write-only handle reaches
    // ReadFile and its access-denied error comes back as an HRESULT.
    EXPECT_EQ(provider.read(writeOnly, buffer, sizeof(buffer), &count),
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // close works on that handle as well, which also releases it so the folder can be removed.
    EXPECT_EQ(provider.close(writeOnly), S_OK);

    // Both kinds of absent handle are treated as nothing to close and succeed.
    EXPECT_EQ(provider.close(INVALID_HANDLE_VALUE), S_OK);
    EXPECT_EQ(provider.close(nullptr), S_OK);
    EXPECT_EQ(provider.close(provider.state), S_OK);
    // Closing the same handle twice: the second close fails and says so.
    EXPECT_EQ(provider.close(provider.state), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

// The API comes from the system folder only. A cryptxml.dll planted beside
// the program (one without the API's entry points, which leaves a marker
// when loaded) is never loaded: the system folder's stand-in verifies, and
// the missing description is what fails.
TEST(CryptXmlLoading, FromTheSystemFolderNeverBesideTheProgram) {
    // Without the system folder's cryptxml.dll the run could not show which copy it loaded.
    ASSERT_TRUE(standin_present()) << "the cryptxml_system fixture installs the stand-in";
    const std::wstring probe = bin_dir() + L"signature_load_probe.exe";
    ASSERT_TRUE(file_exists(probe));
    TempDir alone(L"qrsigload");
    // The probe runs from its own folder with the planted cryptxml.dll beside it, where a standard
    // library search looks before the system folder.
    ASSERT_TRUE(CopyFileW(probe.c_str(), (alone / L"signature_load_probe.exe").c_str(), FALSE));
    const std::wstring planted = alone / L"cryptxml.dll";
    ASSERT_TRUE(CopyFileW((bin_dir() + L"planted_library.dll").c_str(), planted.c_str(), FALSE));
    const std::wstring marker = planted + L".loaded";
    // The planted library works: loaded on purpose, it leaves its marker.
    {
        // Loading the planted file on purpose proves it drops its marker, so a missing marker
        // after the run means it was not loaded rather than that it could not mark.
        HMODULE loaded = LoadLibraryW(planted.c_str());
        ASSERT_NE(loaded, nullptr);
        FreeLibrary(loaded);
        ASSERT_TRUE(file_exists(marker));
        // The marker is removed so that only a load during the probe's run can bring it back.
        ASSERT_TRUE(DeleteFileW(marker.c_str()));
    }
    // Waits up to 60000 ms; the working folder is alone without its trailing separator, so the
    // planted library also sits in the current folder.
    const ProcessResult run = run_process(quote(alone / L"signature_load_probe.exe"), 60000,
                                          alone.path().substr(0, alone.path().size() - 1));
    ASSERT_TRUE(run.started);
    // The second line is 0x80070002 written in decimal, the same HRESULT the message names.
    EXPECT_EQ(
        lines(run.output),
        "0\n2147942402\nFailed to check the signature of version_info.xml (HRESULT = 0x80070002).\n0\n");
    // The probe's output alone cannot tell which library answered; the marker's absence can.
    EXPECT_FALSE(file_exists(marker)) << "the planted cryptxml.dll was loaded";
}

// The loader holds a module handle for each of three libraries and a pointer for each function the
// verifier calls.
TEST_F(SignedFixtures, LoaderFillsTheVerificationEntryPoints) {
    const CryptXmlFunctions& api = crypt_xml();
    EXPECT_NE(api.cryptxml, nullptr);
    EXPECT_NE(api.bcrypt, nullptr);
    EXPECT_NE(api.crypt32, nullptr);
    const void* used[] = {
        reinterpret_cast<const void*>(api.CryptXmlOpenToDecode),
        reinterpret_cast<const void*>(api.CryptXmlGetDocContext),
        reinterpret_cast<const void*>(api.CryptXmlVerifySignature),
        reinterpret_cast<const void*>(api.CryptXmlGetSignature),
        reinterpret_cast<const void*>(api.CryptXmlGetReference),
        reinterpret_cast<const void*>(api.CryptXmlGetStatus),
        reinterpret_cast<const void*>(api.CryptXmlDigestReference),
        reinterpret_cast<const void*>(api.CryptXmlClose),
        reinterpret_cast<const void*>(api.BCryptDestroyKey),
        reinterpret_cast<const void*>(api.CertCreateCertificateContext),
        reinterpret_cast<const void*>(api.CryptImportPublicKeyInfoEx2),
        reinterpret_cast<const void*>(api.CertGetCertificateChain),
        reinterpret_cast<const void*>(api.CertFreeCertificateChain),
        reinterpret_cast<const void*>(api.CertFreeCertificateContext),
    };
    // The index streamed on failure names the entry point by its place in used.
    for (size_t i = 0; i < sizeof(used) / sizeof(used[0]); ++i) EXPECT_NE(used[i], nullptr) << i;
    // The libraries come from the system folder.
    const std::pair<HMODULE, const wchar_t*> libraries[] = {
        {api.cryptxml, L"cryptxml.dll"}, {api.bcrypt, L"bcrypt.dll"}, {api.crypt32, L"crypt32.dll"}};
    for (const auto& [module, name] : libraries) {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(module, path, MAX_PATH);
        // Each module must sit in the system folder or, for a 32-bit build on 64-bit Windows, in
        // the WOW64 folder.
        EXPECT_TRUE(in_system_folder(path, name)) << narrow(path);
    }
}

// Every way through acceptance, each from the signed bytes as the cache holds them.
TEST_F(SignedFixtures, AcceptanceTable) {
    using Change = std::function<std::string(const std::string&)>;
    const Change same = [](const std::string& text) { return text; };
    struct Case {
        const char* label;
        const char* fixture;
        Change change;
        const char* key;  // "signer", "SIGNER" (upper case), "other" or "zero"
        bool accepted;
        DWORD code;  // the error code after a refusal
        std::wstring text;
    };
    // 0 is S_OK and never a refusal code, so it marks the case where any failing code is accepted.
    const HRESULT anyFailure = 0;
    // Each case takes a fixture, changes its bytes, picks a key, and states acceptance and, on
    // refusal, the exact code and text; kUntouchedCode with kMismatch is a refusal that set no
    // code of its own.
    const Case cases[] = {
        {"rsa-sha256, inclusive", "signed.xml", same, "signer", true, kUntouchedCode, L""},
        {"rsa-sha1, exclusive", "signed-sha1-exc.xml", same, "signer", true, kUntouchedCode, L""},
        {"key in upper case", "signed.xml", same, "SIGNER", true, kUntouchedCode, L""},
        {"line breaks and tabs between elements", "signed.xml", laid_out, "signer", true, kUntouchedCode,
         L""},
        {"leading byte order mark", "signed.xml", with_bom, "signer", true, kUntouchedCode, L""},
        {"mark and line breaks", "signed-sha1-exc.xml",
         [](const std::string& t) { return with_bom(laid_out(t)); }, "signer", true, kUntouchedCode, L""},
        {"file references by path and by file:// URI", "signed-file.xml", same, "signer", true,
         kUntouchedCode, L""},
        {"unsigned, empty key", "plain.xml", same, "zero", true, kUntouchedCode, L""},
        {"unsigned, key set", "plain.xml", same, "signer", false, kUntouchedCode, kMismatch},
        {"signed, empty key", "signed.xml", same, "zero", false, kUntouchedCode, kEmptyKey},
        {"another certificate than the key", "signed-other.xml", same, "signer", false, kUntouchedCode,
         kMismatch},
        {"the other certificate with its own key", "signed-other.xml", same, "other", true, kUntouchedCode,
         L""},
        {"web reference", "signed-http.xml", same, "signer", false, static_cast<DWORD>(E_NOTIMPL),
         check_failed(E_NOTIMPL)},
        {"referenced file missing", "signed-missing.xml", same, "signer", false,
         static_cast<DWORD>(kReferenceNotResolved), check_failed(kReferenceNotResolved)},
        {"a file's hash changed", "signed.xml",
         [](const std::string& t) { return replace_once(t, "hash=\"0123", "hash=\"1123"); }, "signer", false,
         static_cast<DWORD>(kDigestInvalid), check_failed(kDigestInvalid)},
        {"a file's size changed", "signed.xml",
         [](const std::string& t) { return replace_once(t, "size=\"12\"", "size=\"13\""); }, "signer", false,
         static_cast<DWORD>(kDigestInvalid), check_failed(kDigestInvalid)},
        {"a file's name changed", "signed.xml",
         [](const std::string& t) { return replace_once(t, ">package.msi<", ">package.msj<"); }, "signer",
         false, static_cast<DWORD>(kDigestInvalid), check_failed(kDigestInvalid)},
        {"a file's name changed, with layout", "signed-sha1-exc.xml",
         [](const std::string& t) { return laid_out(replace_once(t, "data/readme", "data/reademe")); },
         "signer", false, static_cast<DWORD>(kDigestInvalid), check_failed(kDigestInvalid)},
        {"no certificate in the signature", "signed.xml",
         [](const std::string& t) {
             const size_t from = t.find("<KeyInfo>"), to = t.find("</KeyInfo>");
             // "</KeyInfo>" is 10 characters, so to + 10 is just past it; if the tags are missing
             // or out of order an empty string comes back, which the empty-bytes assertion in the
             // loop stops.
             return from < to && to != std::string::npos ? t.substr(0, from) + t.substr(to + 10)
                                                         : std::string();
         },
         "signer", false, static_cast<DWORD>(kNoSignerKey), check_failed(kNoSignerKey)},
        {"a certificate that does not parse", "signed.xml",
         [](const std::string& t) {
             // "<X509Certificate>" is 17 characters, so from is the first character of the base64
             // text, which is replaced by eight A's.
             const size_t from = t.find("<X509Certificate>") + 17, to = t.find("</X509Certificate>");
             return t.substr(0, from) + "AAAAAAAA" + t.substr(to);
         },
         "signer", false, static_cast<DWORD>(kNoSignerKey), check_failed(kNoSignerKey)},
        {"Signature element outside the signature namespace", "plain.xml",
         [](const std::string& t) {
             // An unqualified Signature element in the description's own namespace does not count
             // as a signature, so the description stays unsigned and a set key refuses it.
             return replace_once(t, "</application>", "<Signature><x/></Signature></application>");
         },
         "signer", false, kUntouchedCode, kMismatch},
        {"the signer's certificate in a decoy Signature, signed by another", "signed-decoy.xml", same,
         "signer", false, kUntouchedCode, kMismatch},
        {"the signer's certificate in a decoy X509Data, signed by another", "signed-other.xml",
         [](const std::string& t) {
             // The signer's certificate text goes first inside KeyInfo under a foreign namespace
             // while the other key still signed, so taking that text as the signer would be wrong
             // and the case expects a mismatch.
             return replace_once(t, "<KeyInfo>",
                                 "<KeyInfo><X509Data xmlns=\"urn:decoy\"><X509Certificate>" +
                                     certificate_text(fixture("signed.xml")) +
                                     "</X509Certificate></X509Data>");
         },
         "signer", false, kUntouchedCode, kMismatch},
        {"two signatures", "signed.xml",
         [](const std::string& t) {
             // "</Signature>" is 12 characters, so this copies the whole first Signature element,
             // appended again before the closing application tag.
             const size_t from = t.find("<Signature"), to = t.find("</Signature>") + 12;
             return replace_once(t, "</application>", t.substr(from, to - from) + "</application>");
         },
         "signer", false, static_cast<DWORD>(kTooManySignatures), check_failed(kTooManySignatures)},
        {"a signature over a file only", "signed-file-only.xml", same, "signer", false,
         static_cast<DWORD>(kDocumentNotSigned), check_failed(kDocumentNotSigned)},
        {"a file reference outside the cache folder", "signed-file-absolute.xml", same, "signer", false,
         static_cast<DWORD>(kReferenceNotResolved), check_failed(kReferenceNotResolved)},
        {"signature value changed", "signed.xml",
         [](const std::string& t) {
             std::string changed = t;
             // "<SignatureValue>" is 16 characters, so at is the fifth character of the base64
             // value.
             const size_t at = changed.find("<SignatureValue>") + 20;
             // Swapping A for B and anything else for A always changes the character while keeping
             // it in the base64 alphabet.
             changed[at] = changed[at] == 'A' ? 'B' : 'A';
             return changed;
         },
         "signer", false, static_cast<DWORD>(anyFailure), L""},
    };
    const std::string signerKey = key_digits("signer");
    const std::string otherKey = key_digits("other");
    // Both keys must be forty characters, the same length as kZeroKey.
    ASSERT_EQ(signerKey.size(), 40u);
    ASSERT_EQ(otherKey.size(), 40u);
    for (const Case& c : cases) {
        const std::string original = fixture(c.fixture);
        ASSERT_FALSE(original.empty()) << c.fixture;
        const std::string bytes = c.change(original);
        // Stops a case whose change found nothing to cut and so returned an empty text.
        ASSERT_FALSE(bytes.empty()) << c.label;
        // "other" and "zero" pick their own keys; "signer" and "SIGNER" both start from the
        // signer's digits.
        std::string key = c.key == std::string("other")  ? otherKey
                          : c.key == std::string("zero") ? kZeroKey
                                                         : signerKey;
        if (c.key == std::string("SIGNER"))
            for (char& ch : key) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

        const Verdict verdict = read_description(bytes, key);
        EXPECT_EQ(verdict.accepted, c.accepted) << c.label << ": " << narrow(verdict.error.text);
        if (c.accepted) {
            // Reading went on past the acceptance into the listed files.
            EXPECT_EQ(verdict.state.files.urls.size(), 2u) << c.label;
            continue;
        }
        // A refusal stops reading before any file is listed.
        EXPECT_TRUE(verdict.state.files.urls.empty()) << c.label;
        if (c.code == static_cast<DWORD>(anyFailure)) {
            // The stand-in's code for a broken signature value: a failure,
            // named in the text.
            EXPECT_TRUE(FAILED(static_cast<HRESULT>(verdict.error.code))) << c.label;
            // The text is built from whatever failing code came back, so only its form is fixed.
            EXPECT_EQ(verdict.error.text, check_failed(static_cast<HRESULT>(verdict.error.code))) << c.label;
            continue;
        }
        EXPECT_EQ(verdict.error.code, c.code) << c.label;
        // Exact code and text are compared for every other refusal, including those that left the
        // preset code.
        EXPECT_EQ(verdict.error.text, c.text) << c.label;
    }
}

// Layout bytes anywhere, inside names, values and base64 alike, do not take
// part in verification.
TEST_F(SignedFixtures, LayoutBytesAnywhereStillVerify) {
    TempDir folder(L"qrsiglayout");
    ASSERT_TRUE(write_file(folder / L"payload.bin", fixture("payload.bin")));
    for (const char* name : {"signed.xml", "signed-sha1-exc.xml", "signed-file.xml"}) {
        std::string text = fixture(name);
        ASSERT_FALSE(text.empty());
        // CR, LF and TAB are the only bytes the signed-bytes reader drops.
        const char layout[] = {'\r', '\n', '\t'};
        std::string spread;
        for (size_t i = 0; i < text.size(); ++i) {
            // One layout byte before every seventh character, chosen by position: i = 3 gets CR, i
            // = 10 LF, i = 17 TAB, i = 24 CR again, so breaks land inside tag names, attribute
            // values and base64 alike.
            if (i % 7 == 3) spread += layout[i % 3];
            spread += text[i];
        }
        // A leading byte order mark and a trailing CR LF are added on top of the spread bytes.
        ASSERT_TRUE(write_file(folder / L"spread.xml", "\xEF\xBB\xBF" + spread + "\r\n"));
        EXPECT_EQ(VerifyXmlSignature(folder / L"spread.xml"), S_OK) << name;
    }
}

// The signer key comes from the first certificate that parses and imports;
// other KeyInfo entries and broken certificates before it are passed over.
TEST_F(SignedFixtures, SignerKeyFromTheFirstUsableCertificate) {
    const std::string signedText = fixture("signed.xml");
    // Offsets just past "<KeyInfo>" (9 characters) and "<X509Data>" (10), and the start of
    // "</X509Data>": inserting at data puts an entry before the signer's certificate, at dataEnd
    // after it.
    const size_t keyInfo = signedText.find("<KeyInfo>") + 9;
    const size_t data = signedText.find("<X509Data>") + 10;
    const size_t dataEnd = signedText.find("</X509Data>");
    ASSERT_LT(keyInfo, data);
    ASSERT_LT(data, dataEnd);
    // A certificate that imports fine but did not sign.
    const std::string otherText = fixture("signed-other.xml");
    const size_t from = otherText.find("<X509Certificate>");
    // "</X509Certificate>" is 18 characters, so the slice keeps both tags around the other
    // signer's certificate.
    const std::string otherCertificate =
        otherText.substr(from, otherText.find("</X509Certificate>") + 18 - from);
    // Used only as a marker; any failing result meets such a case.
    const HRESULT fails = E_FAIL;  // any failure
    struct Case {
        const char* label;
        size_t at;
        std::string inserted;
        HRESULT expected;
    };
    // Key names, subject names, empty X509Data and certificates that do not parse are passed over;
    // a parseable certificate of another key placed first is taken as the signer, and verification
    // then fails.
    const Case cases[] = {
        {"key name first", keyInfo, "<KeyName>publisher</KeyName>", S_OK},
        {"certificate that does not parse first", data, "<X509Certificate>AAAAAAAA</X509Certificate>", S_OK},
        {"subject name first", data, "<X509SubjectName>CN=Someone</X509SubjectName>", S_OK},
        {"empty X509Data first", keyInfo, "<X509Data></X509Data>", S_OK},
        {"another usable certificate after the signer", dataEnd, otherCertificate, S_OK},
        {"another usable certificate before the signer", data, otherCertificate, fails},
    };
    TempDir folder(L"qrsigkey");
    for (const Case& c : cases) {
        std::string text = signedText;
        // Each case starts from the untouched fixture, so insertions never pile up.
        text.insert(c.at, c.inserted);
        ASSERT_TRUE(write_file(folder / L"signed.xml", text));
        const HRESULT result = VerifyXmlSignature(folder / L"signed.xml");
        if (c.expected == fails)
            EXPECT_TRUE(FAILED(result)) << c.label;
        else
            EXPECT_EQ(result, c.expected) << c.label;
    }
}

TEST_F(SignedFixtures, ChangedReferencedFileFailsItsDigest) {
    const std::string original = fixture("payload.bin");
    ASSERT_FALSE(original.empty());
    TempDir folder(L"qrsigfile");
    const std::wstring payload = folder / L"payload.bin";
    ASSERT_TRUE(write_file(payload, original));
    ASSERT_TRUE(write_file(folder / L"signed.xml", fixture("signed-file.xml")));
    std::vector<BYTE> signer;
    // The optional second argument receives the certificate that verified.
    EXPECT_EQ(VerifyXmlSignature(folder / L"signed.xml", &signer), S_OK);
    EXPECT_FALSE(signer.empty()) << "the verifying certificate is handed out";

    std::string changed = original;
    // Flipping one bit of the first byte keeps the size, so the failure can only come from the
    // digest.
    changed[0] ^= 1;
    ASSERT_TRUE(write_file(payload, changed));
    EXPECT_EQ(VerifyXmlSignature(folder / L"signed.xml"), kDigestInvalid);
    ASSERT_TRUE(DeleteFileW(payload.c_str()));
    // With the file gone the reference does not resolve, a code apart from a digest mismatch.
    EXPECT_EQ(VerifyXmlSignature(folder / L"signed.xml"), kReferenceNotResolved);
}

// The certificate text must hold the key that verified: the signer's own
// text does, the other signer's does not, and neither does text that does
// not decode.
TEST_F(SignedFixtures, CertificateTextBoundToTheVerifyingKey) {
    TempDir folder(L"qrsigbind");
    ASSERT_TRUE(write_file(folder / L"signed.xml", fixture("signed.xml")));
    std::vector<BYTE> signer;
    ASSERT_EQ(VerifyXmlSignature(folder / L"signed.xml", &signer), S_OK);
    const std::wstring own = widen(certificate_text(fixture("signed.xml")));
    const std::wstring other = widen(certificate_text(fixture("signed-other.xml")));
    // Checked against the bytes handed out by the successful verification above.
    EXPECT_TRUE(certificate_text_has_key_of(own, signer));
    EXPECT_FALSE(certificate_text_has_key_of(other, signer));
    // Text that does not decode as a certificate holds no key, and neither does empty text.
    EXPECT_FALSE(certificate_text_has_key_of(L"AAAAAAAA", signer));
    EXPECT_FALSE(certificate_text_has_key_of(L"", signer));
    // An empty signer matches nothing, not even the signer's own text.
    EXPECT_FALSE(certificate_text_has_key_of(own, {}));
}

// What the signature check itself gives for a cached file that cannot be read.
TEST_F(SignedFixtures, UnreadableCachedFile) {
    TempDir folder(L"qrsigcache");
    const std::wstring held = folder / L"version_info.xml";
    ASSERT_TRUE(write_file(held, fixture("signed.xml")));
    // This writer shares reading and writing, yet the check's own open still fails, so that open
    // does not share writing.
    unique_file writer(CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    const std::pair<std::wstring, HRESULT> cases[] = {
        {folder / L"missing.xml", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {held, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
    };
    // An empty file gives no bytes; the decoder's failure is reported.
    const std::wstring empty = folder / L"empty.xml";
    // "\r\n" is only layout, so the signed bytes come out empty.
    ASSERT_TRUE(write_file(empty, "\r\n"));
    {
        OperationError error;
        EXPECT_FALSE(AcceptDescription(true, L"", empty, key_digits("signer"), error));
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(error.code))) << error.code;
        EXPECT_EQ(error.text, check_failed(static_cast<HRESULT>(error.code)));
    }
    for (const auto& [path, hr] : cases) {
        OperationError error;
        // Preset so each case shows the check replaced it with the open error's HRESULT.
        error.code = kUntouchedCode;
        EXPECT_FALSE(AcceptDescription(true, L"", path, key_digits("signer"), error)) << narrow(path);
        EXPECT_EQ(error.code, static_cast<DWORD>(hr)) << narrow(path);
        EXPECT_EQ(error.text, check_failed(hr)) << narrow(path);
    }
    // Releasing the writer makes the same file readable, and the unchanged signed fixture then
    // passes.
    writer.reset();
    OperationError error;
    EXPECT_TRUE(CheckSignature(held, error)) << narrow(error.text);
}

}  // namespace
