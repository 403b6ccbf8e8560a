// The description reading over arbitrary UTF-8: the document parsed as the
// read step parses version_info.xml, then read into the engine's lists for
// the product language and version the document itself names first, so that
// most inputs reach the applying version's files, prerequisites and
// preferences. The input's last byte picks the run's settings. Besides
// memory faults, a broken invariant of the lists ends the run: the parallel
// lists keep one length, and no listed file lands outside its folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "description.h"
#include "fuzz_input.h"
#include "text.h"
#include "utf8.h"
#include "xml_document.h"

namespace {

constexpr wchar_t kCacheFolder[] = L"C:\\cache\\Sample_20260101";
constexpr wchar_t kUpdaterFolder[] = L"C:\\Program Files\\Sample\\updater";

// The first product's language and the first version name under it.
void first_named_version(xml::CXmlDocument& doc, std::wstring& language, std::wstring& version) {
    doc.ResetPosition();
    if (!doc.FindElement(L"application")) return;
    doc.IntoElement();
    if (doc.FindElement(L"product")) {
        language = doc.GetAttribute(L"language");
        doc.IntoElement();
        if (doc.FindElement(L"version")) version = doc.GetAttribute(L"name");
    }
    doc.ResetPosition();
}

bool below(const std::wstring& path, const std::wstring& folder) {
    const std::wstring prefix = folder + L"\\";
    return path.size() > prefix.size() && iequals(std::wstring_view(path).substr(0, prefix.size()), prefix);
}

void check_invariants(const DescriptionState& state) {
    const PackageFileList& files = state.files;
    const PrerequisiteList& prerequisites = state.prerequisites;
    const size_t n = files.urls.size();
    if (files.digests.size() != n || files.localPaths.size() != n || files.sha256s.size() != n)
        __builtin_trap();
    const size_t m = prerequisites.urls.size();
    if (prerequisites.digests.size() != m || prerequisites.localPaths.size() != m ||
        prerequisites.sha256s.size() != m || prerequisites.languages.size() < m)
        __builtin_trap();
    for (const std::wstring& local : files.localPaths)
        if (!below(local, kCacheFolder) && !below(local, kUpdaterFolder)) __builtin_trap();
    for (const std::wstring& local : prerequisites.localPaths)
        if (!below(local, kCacheFolder)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = xml::utf8::Decode(Bytes(data, size));
    xml::CXmlDocument doc;
    // The read step stops at a document that does not load.
    if (!doc.SetDocument(text)) return 0;

    const unsigned flags = size > 0 ? data[size - 1] : 0;
    DescriptionInputs in;
    first_named_version(doc, in.language, in.version);
    if (flags & 1) {
        in.sourceKind = kSourceLocalFolder;
        in.installationUrl = L"D:\\deploy\\sample";
    } else {
        in.sourceKind = kSourceWebAddress;
        in.installationUrl = L"http://example.test/dist/";
    }
    in.silent = (flags & 2) != 0;
    in.userLcid = flags & 4 ? 1033 : 1031;
    in.userLanguageName = flags & 8 ? L"English" : L"German";
    in.productCode = L"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
    in.cacheFolder = kCacheFolder;
    in.updaterFolder = kUpdaterFolder;
    in.securityKeyDigits = std::string(40, '0');

    DescriptionState state;
    OperationError error;
    DescriptionFlags descriptionFlags;
    InterpretDescription(doc, in, state, error, descriptionFlags);
    check_invariants(state);
    // A fail-over run reads a description again into the same lists.
    if (flags & 16) {
        InterpretDescription(doc, in, state, error, descriptionFlags);
        check_invariants(state);
    }
    return 0;
}
