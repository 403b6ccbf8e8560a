/*
 * Reads a parsed version_info.xml into a DescriptionState and DescriptionFlags, going by the
 * document's navigation position throughout. InterpretDescription finds `application`, takes the
 * signature flag and certificate text through read_signature, and stops unless AcceptDescription
 * accepts the cached file. It then walks each `product` and its `version` children. The version
 * matching the inputs' language and version name is read by read_applying_version, which takes its
 * files through read_file_entry, filters prerequisites, checks names and the package, and reads
 * preferences. Other versions with a product code are recorded through add_older_version. Every
 * helper leaves the position where its caller's next FindElement expects it.
 */
#include "description.h"

#include <cwctype>
#include <limits>

#include "description_checks.h"
#include "description_prerequisites.h"
#include "path_names.h"
#include "safe_path.h"
#include "signature.h"
#include "text.h"
#include "xml_document.h"
#include "engine_texts.h"

namespace {

constexpr wchar_t kUpdaterFolderName[] = L"updater";
constexpr size_t kUpdaterPrefixLength = 8;  // "updater\" or "updater/"

// True only when something follows the separator: "updater\a.exe" passes, but "Updater/" (8
// characters, not more than 8) and "updaters\x" fail.
bool has_updater_prefix(std::wstring_view name) {
    return name.size() > kUpdaterPrefixLength &&
           iequals(name.substr(0, kUpdaterPrefixLength - 1), kUpdaterFolderName) &&
           (name[kUpdaterPrefixLength - 1] == L'\\' || name[kUpdaterPrefixLength - 1] == L'/');
}

// Decimal text as a signed 64-bit value the way the C runtime reads it:
// leading white space, an optional sign, digits up to the first other
// character. Out-of-range values saturate instead of wrapping.
std::int64_t parse_decimal(std::wstring_view text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    // With no digits, as in "" or "abc", the result is 0.
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    std::uint64_t value = 0;
    // A negative number may reach 2^63 in magnitude, one more than the positive limit, so that
    // INT64_MIN can be read.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const unsigned digit = unsigned(text[i] - L'0');
        // This is value * 10 + digit > limit, tested without overflowing. For
        // "9223372036854775808" the value before the last digit is 922337203685477580, and (limit
        // - 8) / 10 is 922337203685477579, so the result saturates to INT64_MAX. With a final 7
        // the test fails and the value becomes exactly INT64_MAX.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (!negative) return std::int64_t(value);
    // A magnitude of 2^63 cannot be negated as int64, so it maps directly to the minimum.
    return value == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(value);
}

LCID parse_language(std::wstring_view text) {
    const std::int64_t value = parse_decimal(text);
    // "1033" gives 1033. Zero, negative, unparsable or above-32-bit text gives 0, the same value
    // an absent language gets.
    return value > 0 && value <= std::int64_t(0xFFFFFFFF) ? LCID(value) : 0;
}

bool ends_with_msi(std::wstring_view name) {
    // The comparison ignores case: "setup.MSI" counts, so no second extension is added.
    return name.size() >= 4 && iequals(name.substr(name.size() - 4), L".msi");
}

bool has_product(const std::vector<ProductRecord>& products, std::wstring_view code) {
    for (const auto& p : products)
        if (iequals(p.productCode, code)) return true;
    return false;
}

// Source location of a listed file: a web address is URL-joined, every other
// source kind is a folder. Empty when either part cannot be joined.
std::wstring source_join(int sourceKind, std::wstring_view base, std::wstring_view name) {
    // An empty result is what callers treat as a refused name.
    if (base.empty()) return {};
    return sourceKind == kSourceWebAddress ? url_join(base, name) : path_join(base, name);
}

// The same for a listed file name, which a web address takes escaped: a "#"
// or "%" in a name must not cut the address or name another file.
std::wstring listed_source(int sourceKind, std::wstring_view base, std::wstring_view name) {
    return sourceKind == kSourceWebAddress ? source_join(sourceKind, base, url_escaped_name(name))
                                           : source_join(sourceKind, base, name);
}

// One `file` of the applying version; the document is positioned on it.
bool read_file_entry(xml::CXmlDocument& doc, const DescriptionInputs& in, const std::wstring& base,
                     DescriptionState& state, bool& languageSpecific, OperationError& error) {
    std::wstring name = doc.GetData();
    const bool prerequisite = is_true(doc.GetAttribute(L"prerequisite"));
    const bool updater = is_true(doc.GetAttribute(L"updater"));
    const bool action = is_true(doc.GetAttribute(L"action"));

    // A missing, non-positive or unparsable size adds nothing. The sum saturates: with bytesTotal
    // at max − 5 and a size of 10, only 5 is added.
    const std::wstring size = doc.GetAttribute(L"size");
    if (!size.empty()) {
        const std::int64_t bytes = parse_decimal(size);
        if (bytes > 0) {
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - state.bytesTotal;
            state.bytesTotal += std::uint64_t(bytes) < room ? std::uint64_t(bytes) : room;
        }
    }

    if (prerequisite) {
        // A silent run drops prerequisites entirely, yet their size has already been counted
        // above.
        if (in.silent) return true;
        const std::wstring language = doc.GetAttribute(L"language");
        // Any prerequisite naming a language makes the later filter language-aware for the whole
        // version.
        if (!language.empty()) languageSpecific = true;
        std::wstring local;
        // join_listed_name sets the error itself, so this returns without refusing again.
        if (!join_listed_name(in.cacheFolder, name, local, error)) return false;
        std::wstring url = listed_source(in.sourceKind, base, name);
        if (url.empty()) {
            refuse_listed_name(name, error);
            return false;
        }
        state.prerequisites.urls.push_back(std::move(url));
        state.prerequisites.digests.push_back(doc.GetAttribute(L"hash"));
        // An empty or invalid language is stored as 0, which keeps the parallel lists aligned
        // entry for entry.
        state.prerequisites.languages.push_back(language.empty() ? 0 : parse_language(language));
        state.prerequisites.localPaths.push_back(std::move(local));
        state.prerequisites.sha256s.push_back(doc.GetAttribute(L"sha256"));
        return true;
    }

    std::wstring url = listed_source(in.sourceKind, base, name);
    if (url.empty()) {
        refuse_listed_name(name, error);
        return false;
    }
    std::wstring local;
    // Updater files land under the updater folder with the prefix stripped; every other file lands
    // under the cache folder by its listed name.
    if (updater && has_updater_prefix(name)) {
        // The refusal names the file as listed, prefix included.
        if (!join_listed_name(in.updaterFolder, std::wstring_view(name).substr(kUpdaterPrefixLength), local,
                              error)) {
            refuse_listed_name(name, error);
            return false;
        }
    } else {
        if (!join_listed_name(in.cacheFolder, name, local, error)) return false;
        if (action) state.actionFiles.push_back(name);
    }
    // Only package files count as steps; prerequisites add none.
    state.totalSteps += 1;
    state.files.urls.push_back(std::move(url));
    state.files.digests.push_back(doc.GetAttribute(L"hash"));
    state.files.localPaths.push_back(std::move(local));
    state.files.sha256s.push_back(doc.GetAttribute(L"sha256"));
    return true;
}

// Preferences of the applying version; the document is inside `preferences`.
// Each element is searched after the previous one found.
void read_preferences(xml::CXmlDocument& doc, DescriptionPreferences& p) {
    struct Entry {
        const wchar_t* name;
        bool* flag;
        bool setTo;  // the value the one meaningful text gives
    };
    const Entry entries[] = {
        {L"showInstallUI", &p.showInstallUI, false},
        {L"showUninstallUI", &p.showUninstallUI, true},
        {L"showRunningApplicationsWarning", &p.showRunningApplicationsWarning, false},
        {L"loadCAInDownloader", &p.loadCAInDownloader, true},
        {L"loadCAInUpdater", &p.loadCAInUpdater, true},
        {L"loadCAInUpdaterService", &p.loadCAInUpdaterService, true},
        {L"enableAutomaticUpdates", &p.enableAutomaticUpdates, true},
    };
    for (const Entry& e : entries) {
        if (!doc.FindElement(e.name)) continue;
        // Only the text opposite the default changes a flag, compared without case. For example,
        // "TRUE" sets showUninstallUI, while "yes" or a missing element leaves the default.
        if (iequals(doc.GetData(), e.setTo ? L"true" : L"false")) *e.flag = e.setTo;
    }
}

// An older version's product code with its own install and uninstall
// preferences; the document is positioned on its `version`.
void add_older_version(xml::CXmlDocument& doc, const std::wstring& language, DescriptionState& state) {
    ProductRecord record;
    record.productCode = doc.GetAttribute(L"productCode");
    record.name = doc.GetAttribute(L"name");
    record.language = language;
    record.component = doc.GetAttribute(L"component");
    record.scope = doc.GetAttribute(L"scope");
    // Enters the version so its `preferences` child can be searched.
    doc.IntoElement();
    if (doc.FindElement(L"preferences")) {
        doc.IntoElement();
        if (doc.FindElement(L"showInstallUI") && iequals(doc.GetData(), L"false"))
            record.showInstallUI = false;
        // Rewinding lets showUninstallUI be found even when it comes before showInstallUI, unlike
        // read_preferences.
        doc.ResetMainPosition();
        if (doc.FindElement(L"showUninstallUI") && iequals(doc.GetData(), L"true"))
            record.showUninstallUI = true;
        doc.OutOfElement();
    }
    // Returns to the `version` level so the caller's loop continues with the next sibling.
    doc.OutOfElement();
    state.products.push_back(std::move(record));
}

// The version that applies to this downloader; the document is positioned
// on its `version` and is left there.
bool read_applying_version(xml::CXmlDocument& doc, const DescriptionInputs& in, const std::wstring& language,
                           DescriptionState& state, OperationError& error, DescriptionFlags& flags) {
    const std::wstring name = doc.GetAttribute(L"name");
    const std::wstring component = doc.GetAttribute(L"component");
    const std::wstring scope = doc.GetAttribute(L"scope");

    // A silent run never sets the flag, and nothing here clears it.
    if (iequals(doc.GetAttribute(L"updateType"), L"bootstrapper") && !in.silent)
        flags.bootstrapperUpdate = true;
    if (iequals(doc.GetAttribute(L"showRunningApplicationsWarning"), L"false"))
        state.preferences.showRunningApplicationsWarning = false;

    doc.IntoElement();
    if (!doc.FindElement(L"files")) {
        error.set(texts::kNoFilesTag, 0);
        return false;
    }
    // An empty attribute stays empty: the installation step says it is missing.
    const std::wstring package = doc.GetAttribute(L"msi");
    state.packageFileName = package;
    // "App" becomes "App.msi", while "App.msi" is kept as it is.
    if (!package.empty() && !ends_with_msi(state.packageFileName)) state.packageFileName += L".msi";
    state.customActionAssembly = doc.GetAttribute(L"customActionAssembly");
    state.customActionClass = doc.GetAttribute(L"customActionClass");
    state.downloaderDigest = doc.GetAttribute(L"hash");
    // The program is checked only when `files` carries a hash.
    if (!state.downloaderDigest.empty() && !program_matches(in, state.downloaderDigest, error)) return false;

    // Nested join of the installation URL, the language and the version name. With an empty
    // installation URL both joins give empty, so every listed file is refused.
    const std::wstring base =
        source_join(in.sourceKind, source_join(in.sourceKind, in.installationUrl, language), name);

    // The lists keep entries from earlier reads, so these indices mark where this version's
    // entries begin. Languages get their own index because filtering keeps every language entry
    // while trimming the other lists.
    const size_t firstFile = state.files.localPaths.size();
    const size_t firstPrerequisite = state.prerequisites.urls.size();
    const size_t firstLanguage = state.prerequisites.languages.size();
    bool languageSpecific = false;
    // Enters `files`; after the loop, OutOfElement returns to the version's children so
    // `preferences` is searched after `files`.
    doc.IntoElement();
    while (doc.FindElement(L"file"))
        if (!read_file_entry(doc, in, base, state, languageSpecific, error)) return false;
    if (state.prerequisites.languages.size() > firstLanguage)
        filter_prerequisites(in, state, firstPrerequisite, firstLanguage, languageSpecific);
    doc.OutOfElement();
    if (!names_distinct(in, state, firstFile, firstPrerequisite, error)) return false;
    if (!check_package(in, state, firstFile, package, error)) return false;

    if (doc.FindElement(L"preferences")) {
        doc.IntoElement();
        read_preferences(doc, state.preferences);
        doc.OutOfElement();
    }
    // Leaves the document on this `version`, where the caller's search continues.
    doc.OutOfElement();

    // If an older version already recorded this product code, that record and its own flags stay,
    // and none is added.
    if (!has_product(state.products, in.productCode)) {
        ProductRecord record;
        record.productCode = in.productCode;
        record.name = name;
        record.language = language;
        record.component = component;
        record.scope = scope;
        record.showInstallUI = state.preferences.showInstallUI;
        record.showUninstallUI = state.preferences.showUninstallUI;
        state.products.push_back(std::move(record));
    }
    return true;
}

constexpr wchar_t kSignatureNamespace[] = L"http://www.w3.org/2000/09/xmldsig#";

// Signed flag and certificate text, from the XML-DSig `Signature` directly
// under `application` (an element of that name in any other namespace is
// only text and is passed over); the document is inside `application` and
// is put back before its first child. applicationNamespace: the default
// namespace `application` declares.
void read_signature(xml::CXmlDocument& doc, const std::wstring& applicationNamespace, DescriptionState& state,
                    DescriptionFlags& flags) {
    bool found = false;
    while (doc.FindElement(L"Signature")) {
        const std::wstring own = doc.GetAttribute(L"xmlns");
        // A Signature without its own xmlns inherits the default namespace of `application`.
        if ((own.empty() ? applicationNamespace : own) != kSignatureNamespace) continue;
        if (found) {
            // Two signatures: neither certificate text is taken, and the
            // verification refuses the document.
            state.certificateText.clear();
            break;
        }
        found = true;
        // Signed means the Signature has at least one child element, whatever its content.
        flags.signedDescription = doc.FindChildElement();
        // Resets the child position so IntoElement starts at the first child.
        doc.ResetChildPosition();
        if (flags.signedDescription) {
            state.certificateText.clear();
            const wchar_t* const path[] = {L"KeyInfo", L"X509Data", L"X509Certificate"};
            // Counts the levels entered so all are left. With KeyInfo present but X509Data
            // missing, entered is 2 and two OutOfElement calls follow. With the whole path present
            // it reaches 3.
            int entered = 0;
            doc.IntoElement();
            ++entered;
            for (const wchar_t* step : path) {
                if (!doc.FindElement(step)) break;
                if (step == path[2]) {
                    state.certificateText = doc.GetData();
                    break;
                }
                doc.IntoElement();
                ++entered;
            }
            while (entered-- > 0) doc.OutOfElement();
        }
    }
    doc.ResetMainPosition();
}

}  // namespace

DescriptionFlags& description_flags() {
    static DescriptionFlags flags;
    return flags;
}

bool InterpretDescription(xml::CXmlDocument& doc, const DescriptionInputs& in, DescriptionState& state,
                          OperationError& error, DescriptionFlags& flags) {
    // Starts from the top whatever earlier navigation left behind.
    doc.ResetPosition();
    if (!doc.FindElement(L"application")) {
        error.set(texts::kNoApplicationTag, 0);
        return false;
    }
    const std::wstring applicationNamespace = doc.GetAttribute(L"xmlns");
    doc.IntoElement();
    // The signature must be read before acceptance, which uses its flag and certificate text.
    read_signature(doc, applicationNamespace, state, flags);

    const std::wstring cachedFile = in.cacheFolder + L"\\version_info.xml";
    // With explicit key digits, the description is accepted against those; otherwise the overload
    // without them is used.
    const bool accepted =
        in.securityKeyDigits
            ? AcceptDescription(flags.signedDescription, state.certificateText, cachedFile,
                                *in.securityKeyDigits, error)
            : AcceptDescription(flags.signedDescription, state.certificateText, cachedFile, error);
    // A refused description leaves the product lists untouched.
    if (!accepted) return false;

    while (doc.FindElement(L"product")) {
        const std::wstring language = doc.GetAttribute(L"language");
        // The product language is compared with the language setting, ignoring case.
        const bool applies = iequals(language, in.language);
        doc.IntoElement();
        while (doc.FindElement(L"version")) {
            const std::wstring name = doc.GetAttribute(L"name");
            const std::wstring productCode = doc.GetAttribute(L"productCode");
            if (applies && iequals(name, in.version)) {
                if (!read_applying_version(doc, in, language, state, error, flags)) return false;
            } else if (!productCode.empty() && (applies || !name.empty()) &&
                       !has_product(state.products, productCode)) {
                add_older_version(doc, language, state);
            }
        }
        // Returns to the `application` level for the next `product`.
        doc.OutOfElement();
    }
    return true;
}
