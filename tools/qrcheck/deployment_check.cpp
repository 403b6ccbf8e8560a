/*
 * Checks a server folder and a stamped setup program together and records every problem as a
 * finding instead of throwing. check_deployment reads the settings and key stamped into the
 * program, then loads version_info.xml from the server folder. check_key judges the description's
 * Signature element against that key. The element is then cut out, and the rest goes to
 * InterpretDescription with the stamped settings. If the reader accepts it, the version matching
 * the stamped language and version is picked, and check_files compares its listed files with the
 * files on disk. Failures that leave later steps nothing to read return early; the key check does
 * not.
 */
#include "deployment_check.h"

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "description.h"
#include "digest.h"
#include "engine_texts.h"
#include "sample_values.h"
#include "signature.h"
#include "stamper.h"
#include "text.h"
#include "tool_io.h"
#include "unique_handle.h"
#include "wexception.h"
#include "xml_document.h"

namespace {

// Fix text shared by findings where the description no longer fits the program or cannot be
// parsed; the steps it names must run in the order given.
constexpr wchar_t kRepublish[] =
    L"publish again with qrpublish, or describe (qrdescribe --downloader), sign (qrsign.sh) and stamp the "
    L"key (qrstamp --key-from) in that order";

std::wstring quoted(std::wstring_view text) {
    return L"'" + std::wstring(text) + L"'";
}

std::wstring join(const std::wstring& folder, std::wstring_view name) {
    if (folder.empty() || folder.back() == L'\\') return folder + std::wstring(name);
    return folder + L"\\" + std::wstring(name);
}

std::wstring full_path(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    out.resize(GetFullPathNameW(path.c_str(), n, out.data(), nullptr));
    while (out.size() > 3 && out.back() == L'\\') out.pop_back();
    return out;
}

// Appends findings to the caller's report in the order the checks run; error marks a finding
// blocking, which makes CheckReport::passes false, warning does not.
struct Reporter {
    CheckReport& report;
    void error(std::wstring problem, std::wstring fix) {
        report.findings.push_back({true, std::move(problem), std::move(fix)});
    }
    void warning(std::wstring problem, std::wstring fix) {
        report.findings.push_back({false, std::move(problem), std::move(fix)});
    }
};

// The description's bytes as the downloader reads them; empty with the
// problem set when they cannot be read.
bool read_description(const std::wstring& path, std::string& bytes, std::wstring& problem) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    // The Windows error code is read right after the failed open, before any other call can
    // replace it.
    if (!file) {
        problem = file_error(L"cannot open " + quoted(path), GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    // A file over 64 MB is refused before the buffer is allocated; the size read here is the exact
    // count the single ReadFile must return.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (64LL << 20)) {
        problem = quoted(path) + L" cannot be read or is larger than 64 MB";
        return false;
    }
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips ReadFile and returns true with no bytes, leaving the parser to report
    // it; a short read counts as a failure.
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size())) {
        problem = file_error(L"cannot read " + quoted(path), GetLastError());
        return false;
    }
    return true;
}

// What check_key needs from the signature, plus where the element sits in the text so
// check_deployment can cut it out.
struct SignatureInfo {
    bool present = false;  // `Signature` with a child element under `application`
    std::wstring certificate;
    size_t start = 0, length = 0;  // the element in the document text
};

// Read as the downloader reads it: the first `Signature` under `application`.
SignatureInfo read_signature(xml::CXmlDocument& doc) {
    // A default SignatureInfo (not present, length 0) comes back when application or Signature is
    // missing. start and length are recorded before present is decided, so a Signature element
    // with no child is still cut out later while counting as unsigned.
    SignatureInfo info;
    doc.ResetPosition();
    if (!doc.FindElement(L"application")) return info;
    doc.IntoElement();
    if (!doc.FindElement(L"Signature")) return info;
    const xml::ElementRecord& record = doc.Record(doc.MainPosition());
    info.start = record.start;
    info.length = record.length;
    info.present = doc.FindChildElement();
    doc.ResetChildPosition();
    doc.IntoElement();
    // The certificate stays empty unless the whole KeyInfo, X509Data, X509Certificate chain is
    // found; check_key reports an empty one as an error.
    if (doc.FindElement(L"KeyInfo")) {
        doc.IntoElement();
        if (doc.FindElement(L"X509Data")) {
            doc.IntoElement();
            if (doc.FindElement(L"X509Certificate")) info.certificate = doc.GetData();
        }
    }
    return info;
}

// Attribute text exactly as the description holds it: check_files trims and compares the size as
// text and compares digests ignoring case.
struct ListedFile {
    std::wstring name;
    std::wstring size;
    std::wstring hash;
    std::wstring sha256;
};

// language is copied from the enclosing product element, so versions of different products keep
// their own language.
struct ListedVersion {
    std::wstring language;
    std::wstring name;
    std::vector<ListedFile> files;
};

// Every product version of the document with its files (document order).
std::vector<ListedVersion> listed_versions(xml::CXmlDocument& doc) {
    // Walks application, product, version, files and file, stepping out of each level after its
    // loop so the next sibling is searched at the right depth.
    std::vector<ListedVersion> versions;
    doc.ResetPosition();
    if (!doc.FindElement(L"application")) return versions;
    doc.IntoElement();
    while (doc.FindElement(L"product")) {
        const std::wstring language = doc.GetAttribute(L"language");
        doc.IntoElement();
        while (doc.FindElement(L"version")) {
            ListedVersion version{language, doc.GetAttribute(L"name"), {}};
            doc.IntoElement();
            // A version without a files element is still kept, with an empty file list.
            if (doc.FindElement(L"files")) {
                doc.IntoElement();
                while (doc.FindElement(L"file"))
                    version.files.push_back({doc.GetData(), doc.GetAttribute(L"size"),
                                             doc.GetAttribute(L"hash"), doc.GetAttribute(L"sha256")});
                doc.OutOfElement();
            }
            doc.OutOfElement();
            versions.push_back(std::move(version));
        }
        doc.OutOfElement();
    }
    return versions;
}

// Signed state and key give five outcomes: unsigned with no key only warns, unsigned with a key,
// signed with no key, a missing certificate and a foreign certificate are blocking, and a matching
// certificate adds nothing. Each case returns, so at most one finding comes from here.
void check_key(Reporter& out, const SignatureInfo& signature, const std::string& key) {
    // A key made only of '0' characters, or of no characters, counts as no key.
    const bool keyEmpty = key.find_first_not_of('0') == std::string::npos;
    if (!signature.present) {
        if (keyEmpty)
            out.warning(
                L"version_info.xml is not signed and the downloader carries no security key, so it accepts "
                L"any description: whoever can change the files on your server decides what your users "
                L"install",
                L"sign the description and stamp the key (qrpublish does both)");
        else
            out.error(
                L"version_info.xml is not signed, but the downloader carries a security key; every run "
                L"stops with \"" +
                    std::wstring(texts::kKeyMismatch) + L"\"",
                L"upload the signed description (qrsign.sh output) as version_info.xml, not the unsigned "
                L"one");
        return;
    }
    if (keyEmpty) {
        out.error(
            L"version_info.xml is signed, but the downloader carries no security key; every run stops "
            L"with \"" +
                std::wstring(texts::kKeyEmpty) + L"\"",
            L"stamp the key of the signer: qrstamp <Setup.exe> <SetupKeyed.exe> --key-from version_info.xml");
        return;
    }
    // A certificate of only whitespace counts as missing.
    if (trim(signature.certificate).empty()) {
        out.error(
            L"the signature of version_info.xml carries no certificate "
            L"(Signature/KeyInfo/X509Data/X509Certificate); every run stops with \"" +
                std::wstring(texts::kKeyMismatch) + L"\"",
            L"sign again with qrsign.sh, which embeds the signer certificate");
        return;
    }
    // The finding shows both sides, the certificate's key digest and the stamped key, so the two
    // can be compared by eye.
    if (!certificate_matches_key(signature.certificate, key))
        out.error(L"version_info.xml is signed by a certificate whose key is " +
                      text_digest(signature.certificate) + L", but the downloader is stamped with " +
                      widen(key) + L"; every run stops with \"" + std::wstring(texts::kKeyMismatch) + L"\"",
                  L"sign with the certificate the downloader was stamped for, or stamp this signer's key "
                  L"(qrstamp --key-from version_info.xml) and ship that downloader");
}

// Joins the two 32-bit halves of the size. A folder with that name, or any attribute failure,
// leaves exists false and the size 0.
std::uint64_t file_size(const std::wstring& path, bool& exists) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    exists = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
             !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return exists ? (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
}

// With server C:\srv, language en, version 2.1 and file a.msi, the path is C:\srv\en\2.1\a.msi and
// the name shown is en/2.1/a.msi. A missing file skips its other checks.
void check_files(Reporter& out, const std::wstring& server, const ListedVersion& version) {
    const std::wstring folder = join(join(server, version.language), version.name);
    for (const ListedFile& file : version.files) {
        const std::wstring path = join(folder, file.name);
        const std::wstring shown = version.language + L"/" + version.name + L"/" + file.name;
        bool exists = false;
        const std::uint64_t size = file_size(path, exists);
        if (!exists) {
            out.error(L"the listed file " + quoted(shown) + L" is not in the server folder (" + path +
                          L"); the download stops with \"404 error: Not Found\"",
                      L"copy the package folder to <server>/" + version.language + L"/" + version.name +
                          L"/ as it was described, or describe the folder you upload");
            continue;
        }
        // An empty size attribute skips this check. Otherwise the decimal server size is compared
        // with the trimmed text, so "1024 " matches 1024 but "01024" does not.
        if (!file.size.empty() && trim(file.size) != std::to_wstring(size))
            out.error(L"the listed file " + quoted(shown) + L" has " + std::to_wstring(size) +
                          L" bytes on the server, the description says " + file.size,
                      L"upload the file that was described, or describe (and sign) the files you upload");
        // Without an MD5 digest the SHA-256 digest is not checked either, since continue skips the
        // rest of the loop body.
        if (file.hash.empty()) {
            out.warning(L"the listed file " + quoted(shown) +
                            L" has no digest, so the downloader accepts any "
                            L"content for it",
                        L"describe the folder with qrdescribe, which lists every file's digest");
            continue;
        }
        // An unreadable file gives an empty digest, shown as unreadable. An MD5 mismatch is still
        // followed by the SHA-256 check, so one file can yield two errors.
        const std::wstring digest = file_digest(path);
        if (!iequals(digest, file.hash))
            out.error(L"the listed file " + quoted(shown) + L" on the server has another MD5 digest (" +
                          (digest.empty() ? L"unreadable" : digest) + L") than the description (" +
                          file.hash + L"); the run stops with \"" +
                          format(texts::kWrongFileHash, file.name.c_str()) + L"\"",
                      L"upload the file that was described, or describe (and sign) the files you upload");
        if (file.sha256.empty()) continue;
        const std::wstring sha256 = file_sha256(path);
        if (!iequals(sha256, file.sha256))
            out.error(L"the listed file " + quoted(shown) + L" on the server has another SHA-256 digest (" +
                          (sha256.empty() ? L"unreadable" : sha256) + L") than the description (" +
                          file.sha256 + L"); the run stops with \"" +
                          format(texts::kWrongFileHash, file.name.c_str()) + L"\"",
                      L"upload the file that was described, or describe (and sign) the files you upload");
    }
}

// Comma-joined language/version pairs in document order, e.g. en/1.0, de/1.0, or none when no
// version is listed.
std::wstring version_list(const std::vector<ListedVersion>& versions) {
    std::wstring list;
    for (const auto& v : versions) list += (list.empty() ? L"" : L", ") + v.language + L"/" + v.name;
    return list.empty() ? L"none" : list;
}

}  // namespace

CheckReport check_deployment(const std::wstring& serverFolder, const std::wstring& setupProgram) {
    CheckReport report;
    Reporter out{report};
    // Both paths are made absolute first, so messages, joined paths and the installationUrl handed
    // to the reader do not depend on how the caller spelled them.
    const std::wstring server = full_path(serverFolder);
    const std::wstring program = full_path(setupProgram);

    StampedSettings stamped;
    try {
        // Without the stamped settings no later step has anything to compare, so a read failure
        // ends the check.
        stamped = read_stamped_settings(program);
    } catch (const wexception& e) {
        out.error(L"the setup program cannot be read: " + e.message(),
                  L"give the stamped downloader you ship");
        return report;
    }
    // Settings still holding sample values: those marked must_differ are blocking, the rest only
    // warn, and the check goes on either way.
    for (const SampleValue* sample : sample_values_left(stamped.values)) {
        if (sample->must_differ)
            out.error(sample_value_text(*sample),
                      L"stamp your own value (qrstamp or the settings file of qrpublish)");
        else
            out.warning(sample_value_text(*sample), L"stamp your own value if the generic one is not yours");
    }
    // Without a key slot the key check has nothing to judge, so the check stops here.
    if (!stamped.key) {
        out.error(L"the setup program has no security-key slot: " + stamped.key_problem,
                  L"stamp a copy of QuillrunDownloader.exe, not another program");
        return report;
    }

    std::string bytes;
    std::wstring problem;
    const std::wstring descriptionPath = join(server, L"version_info.xml");
    // The description is read from the root of the server folder, not from a language or version
    // folder.
    if (!read_description(descriptionPath, bytes, problem)) {
        out.error(problem,
                  L"upload the signed description as version_info.xml into the folder the "
                  L"installationUrl setting names");
        return report;
    }
    xml::CXmlDocument doc;
    // A parse error ends the check, because every later step reads this document.
    if (!doc.SetDocument(widen(bytes))) {
        out.error(L"version_info.xml is not well-formed XML: " + doc.ErrorText(), kRepublish);
        return report;
    }
    const SignatureInfo signature = read_signature(doc);
    // Recorded before the key check, so the caller learns that the description was signed even
    // when the key check fails.
    report.signedDescription = signature.present;
    // A key finding does not stop the check; the remaining steps still run, so one report can list
    // every fault.
    check_key(out, signature, *stamped.key);

    // The rest is read by the downloader's own reader. The signature was
    // judged above, so the reader gets the document without it (and no key):
    // it then needs no XML signature library.
    std::wstring content = doc.Text();
    // A length of 0 means no Signature element was found, and the text is kept whole.
    if (signature.length) content.erase(signature.start, signature.length);
    xml::CXmlDocument unsignedDoc;
    unsignedDoc.SetDocument(content);

    const DeploymentSettings& values = stamped.values;
    DescriptionInputs in;
    in.language = values.language;
    in.version = values.version;
    in.productCode = values.productCode;
    in.installationUrl = server;
    in.sourceKind = kSourceLocalFolder;
    in.userLcid = GetUserDefaultLCID();
    in.cacheFolder = join(server, L"cache");
    in.updaterFolder = join(server, L"updater");
    in.securityKeyDigits = std::string(40, '0');
    // The program's path lets the reader compare the program's digest with the one the description
    // lists, which yields kProgramMismatch when they differ.
    in.programFile = program;
    DescriptionState state;
    OperationError error;
    DescriptionFlags flags;
    if (!InterpretDescription(unsignedDoc, in, state, error, flags)) {
        // The program mismatch gets its own explanation; any other refusal quotes the reader's
        // text as a user's run would show it.
        if (error.text == texts::kProgramMismatch)
            out.error(
                L"the setup program's digest differs from the one version_info.xml lists (hash of files): "
                L"the program changed after it was described (settings, icons, version strings or a "
                L"code signature added afterwards); every run stops with \"" +
                    error.text + L"\"",
                kRepublish);
        else
            out.error(L"the downloader refuses version_info.xml: \"" + error.text + L"\"", kRepublish);
        return report;
    }

    const std::vector<ListedVersion> versions = listed_versions(unsignedDoc);
    // Language and version are compared ignoring case. If several versions match, the last one in
    // document order is checked, since each match overwrites applying.
    const ListedVersion* applying = nullptr;
    for (const auto& v : versions)
        if (iequals(v.language, values.language) && iequals(v.name, values.version)) applying = &v;
    if (!applying) {
        out.error(L"the downloader is stamped with language " + quoted(values.language) + L" and version " +
                      quoted(values.version) + L", which version_info.xml does not list (it lists " +
                      version_list(versions) + L"); the run ends with \"" +
                      (state.products.empty() ? format(texts::kNoProducts, L"...")
                                              : format(texts::kProductNotAvailable,
                                                       values.productName.c_str(), values.version.c_str())) +
                      L"\"",
                  L"stamp the language and version you described (qrstamp language=... version=...), then "
                  L"describe again; or describe with the stamped --language and --version");
        return report;
    }
    check_files(out, server, *applying);
    return report;
}

// Two lines per finding, in report order; a report with no findings gives empty text.
std::wstring format_report(const CheckReport& report) {
    std::wstring text;
    for (const auto& f : report.findings)
        text += (f.blocking ? L"error: " : L"warning: ") + f.problem + L"\n  fix: " + f.fix + L"\n";
    return text;
}
